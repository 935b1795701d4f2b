"""A small local server that speaks the part of PayPal's REST API the
connector uses: the OAuth2 token (client credentials, HTTP Basic), the
transaction search (31-day limit, pages) and the balances.

    with PayPalFake(transactions=[...]) as fake:
        fake.url        # base URL, e.g. http://127.0.0.1:PORT
        fake.requests   # (method, path, query) of every request served

Knobs: `rate_limited` answers that many searches with 429 and Retry-After;
`revoke_after` = n revokes every token issued so far once n API calls were
served (as when a token expires during a sync); `result_cap` answers a search
that would find more records with RESULTSET_TOO_LARGE; `prepared_until` answers
a search starting after it with PayPal's "Data for the given start date is not
available".
"""

from __future__ import annotations

import base64
import json
import secrets
import threading
from datetime import UTC, datetime, timedelta
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

CLIENT_ID = "AZ-test-client"
CLIENT_SECRET = "EL-test-secret"
ACCOUNT_ID = "TESTMERCHANT01"
SEARCH_SCOPE = "https://uri.paypal.com/services/reporting/search/read"
BALANCE_SCOPE = "https://uri.paypal.com/services/reporting/balances/read"


def paypal_time(text: str) -> datetime:
    value = text.replace("Z", "+00:00")
    if value[-5] in "+-" and value[-3] != ":":
        value = f"{value[:-2]}:{value[-2:]}"
    return datetime.fromisoformat(value)


def record(transaction_id: str, when: str, amount: str, currency: str = "EUR", *, fee: str | None = None,
           payer: str | None = "Erika Mustermann", subject: str | None = None, status: str = "S",
           event_code: str = "T0006") -> dict:
    """One element of `transaction_details` as PayPal sends it (`when` like 2026-02-03T10:00:00+0000)."""
    info = {
        "transaction_id": transaction_id, "transaction_event_code": event_code,
        "transaction_initiation_date": when, "transaction_updated_date": when,
        "transaction_amount": {"currency_code": currency, "value": amount},
        "transaction_status": status,
    }
    if fee is not None:
        info["fee_amount"] = {"currency_code": currency, "value": fee}
    if subject:
        info["transaction_subject"] = subject
    detail = {"transaction_info": info}
    if payer:
        given, _, surname = payer.partition(" ")
        detail["payer_info"] = {"email_address": "kunde@example.com",
                                "payer_name": {"given_name": given, "surname": surname}}
    return detail


class PayPalFake:
    def __init__(self, transactions: list[dict] | None = None,
                 balances: list[dict] | None = None, *, page_size_cap: int = 500) -> None:
        self.transactions = transactions or []
        self.balances = balances if balances is not None else [
            {"currency": "EUR", "primary": True, "total_balance": {"currency_code": "EUR", "value": "1234.56"},
             "available_balance": {"currency_code": "EUR", "value": "1200.00"}}]
        self.page_size_cap = page_size_cap
        self.rate_limited = 0
        self.retry_after = "1"
        self.revoke_after: int | None = None
        self.result_cap: int | None = None
        self.prepared_until: datetime | None = None
        self._served = 0
        self.scopes = [SEARCH_SCOPE, BALANCE_SCOPE]
        self.requests: list[tuple[str, str, dict]] = []
        self.tokens_issued = 0
        self._tokens: set[str] = set()
        self._lock = threading.Lock()
        self._server = ThreadingHTTPServer(("127.0.0.1", 0), self._handler())
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)

    @property
    def url(self) -> str:
        return f"http://127.0.0.1:{self._server.server_address[1]}"

    def __enter__(self) -> PayPalFake:
        self._thread.start()
        return self

    def __exit__(self, *exc) -> None:
        self._server.shutdown()
        self._server.server_close()

    # --- the API ------------------------------------------------------------------------------------

    def _token(self, headers) -> tuple[int, dict]:
        expected = base64.b64encode(f"{CLIENT_ID}:{CLIENT_SECRET}".encode()).decode()
        if headers.get("Authorization") != f"Basic {expected}":
            return 401, {"error": "invalid_client", "error_description": "Client Authentication failed"}
        token = secrets.token_urlsafe(16)
        with self._lock:
            self._tokens.add(token)
            self.tokens_issued += 1
        return 200, {"scope": " ".join(self.scopes), "access_token": token, "token_type": "Bearer",
                     "app_id": "APP-TEST", "expires_in": 32400, "nonce": "n"}

    def _authorised(self, headers) -> bool:
        token = (headers.get("Authorization") or "").removeprefix("Bearer ")
        with self._lock:
            if token not in self._tokens:
                return False
            self._served += 1
            if self.revoke_after is not None and self._served >= self.revoke_after:
                self.revoke_after = None
                self._tokens.clear()
            return True

    def _search(self, query: dict) -> tuple[int, dict]:
        try:
            start, end = paypal_time(query["start_date"]), paypal_time(query["end_date"])
        except (KeyError, ValueError):
            return 400, {"name": "INVALID_REQUEST", "message": "Request is not well-formed."}
        if end - start > timedelta(days=31) or end < start:
            return 400, {"name": "INVALID_REQUEST", "message": "Date range is greater than 31 days",
                         "debug_id": "fake-range"}
        if self.prepared_until is not None and start > self.prepared_until:
            return 400, {"name": "INVALID_REQUEST", "message": "Data for the given start date is not available.",
                         "debug_id": "fake-nodata"}
        page = int(query.get("page", "1"))
        size = min(int(query.get("page_size", "100")), self.page_size_cap)
        found = [t for t in self.transactions
                 if start <= paypal_time(t["transaction_info"]["transaction_initiation_date"]) <= end]
        if self.result_cap is not None and len(found) > self.result_cap:
            return 400, {"name": "RESULTSET_TOO_LARGE", "message": "Result set size is greater than the maximum "
                                                                  "limit. Change the filter criteria and try again."}
        pages = max(1, -(-len(found) // size))
        chunk = found[(page - 1) * size: page * size]
        return 200, {"transaction_details": chunk, "account_number": ACCOUNT_ID,
                     "start_date": query["start_date"], "end_date": query["end_date"],
                     "last_refreshed_datetime": datetime.now(UTC).strftime("%Y-%m-%dT%H:%M:%S+0000"),
                     "page": page, "total_items": len(found), "total_pages": pages}

    def _balances(self) -> tuple[int, dict]:
        return 200, {"balances": self.balances, "account_id": ACCOUNT_ID,
                     "as_of_time": "2026-02-28T23:59:59+0000", "last_refresh_time": "2026-02-28T23:59:59+0000"}

    def _handler(self):
        fake = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args) -> None:  # keep test output quiet
                pass

            def _answer(self, status: int, body: dict, headers: dict | None = None) -> None:
                data = json.dumps(body).encode()
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(data)))
                for name, value in (headers or {}).items():
                    self.send_header(name, value)
                self.end_headers()
                self.wfile.write(data)

            def do_POST(self) -> None:
                parts = urlsplit(self.path)
                length = int(self.headers.get("Content-Length") or 0)
                form = parse_qs(self.rfile.read(length).decode())
                fake.requests.append(("POST", parts.path, {}))
                if parts.path != "/v1/oauth2/token" or form.get("grant_type") != ["client_credentials"]:
                    self._answer(404, {"name": "INVALID_RESOURCE_ID"})
                    return
                self._answer(*fake._token(self.headers))

            def do_GET(self) -> None:
                parts = urlsplit(self.path)
                query = {k: v[0] for k, v in parse_qs(parts.query).items()}
                fake.requests.append(("GET", parts.path, query))
                if not fake._authorised(self.headers):
                    self._answer(401, {"name": "AUTHENTICATION_FAILURE", "message": "Token invalid"})
                elif parts.path == "/v1/reporting/transactions":
                    if fake.rate_limited > 0:
                        fake.rate_limited -= 1
                        self._answer(429, {"name": "RATE_LIMIT_REACHED", "message": "Too many requests"},
                                     {"Retry-After": fake.retry_after})
                        return
                    self._answer(*fake._search(query))
                elif parts.path == "/v1/reporting/balances":
                    self._answer(*fake._balances())
                else:
                    self._answer(404, {"name": "INVALID_RESOURCE_ID"})

        return Handler
