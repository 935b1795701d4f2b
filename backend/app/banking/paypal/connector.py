"""PayPal connector: a business account's balances and transactions over
PayPal's REST reporting API, logged in with OAuth2 client credentials.

- The connection's `fints_url` is the API base (live or sandbox), `login` the
  client ID, the secret the client secret. Plain http only to this machine.
- One account per currency; its identifier is PayPal's account id with the
  currency (PayPal accounts have no IBAN).
- Transactions are searched in windows of at most 31 days, page by page. A
  fee becomes a booking of its own, so the bookings add up to the balance.
- 429 is answered by waiting as long as Retry-After says (bounded), 401 on an
  API call by fetching a new token once; other refusals end the operation with
  a German message. No PayPal call needs a TAN.
"""

from __future__ import annotations

import base64
import logging
import time
from collections.abc import Callable
from datetime import UTC, date, datetime, timedelta
from decimal import Decimal, InvalidOperation
from typing import Any
from urllib.parse import urlsplit

import httpx

from app.banking.connector import (Balance, BankAccount, BankConnector, BankError, BankErrorCode, BankOperation,
                                   Booking, Cancelled, ConnectionInfo, Done, Protocol, Statement, StepResult)
from app.core.loopback import is_loopback_host

log = logging.getLogger("zentavo.banking.paypal")

SEARCH_SCOPE = "https://uri.paypal.com/services/reporting/search/read"
MAX_WINDOW_DAYS = 31
PAGE_SIZE = 500
TIMEOUT_SECONDS = 30.0
MAX_RETRY_AFTER_SECONDS = 60.0
MAX_RATE_LIMIT_RETRIES = 3
_NO_DATA_YET = "Data for the given start date is not available"

# replaced in tests so waiting for Retry-After costs no time
sleep: Callable[[float], None] = time.sleep


def _api_base(url: str | None) -> str:
    text = (url or "").strip().rstrip("/")
    if not text:
        raise BankError("Für diesen PayPal-Zugang ist keine API-Adresse eingetragen.", BankErrorCode.URL_MISSING)
    parts = urlsplit(text)
    host = parts.hostname or ""
    if not host or parts.username or parts.password:
        raise BankError("Die PayPal-API-Adresse ist ungültig.", BankErrorCode.URL_INVALID)
    if parts.scheme == "https" or (parts.scheme == "http" and is_loopback_host(host)):
        return text
    raise BankError("Die PayPal-API-Adresse muss mit https:// beginnen.", BankErrorCode.URL_INSECURE)


def _money(value: Any) -> Decimal | None:
    if not isinstance(value, dict) or value.get("value") in (None, ""):
        return None
    try:
        return Decimal(str(value["value"]))
    except InvalidOperation:
        raise BankError("PayPal hat einen unlesbaren Betrag geliefert.", BankErrorCode.BAD_AMOUNT) from None


def _parse_time(text: str | None) -> datetime | None:
    """PayPal's timestamps, also with an offset without colon (+0000)."""
    if not text:
        return None
    value = text.strip().replace("Z", "+00:00")
    if len(value) >= 5 and value[-5] in "+-" and value[-3] != ":":
        value = f"{value[:-2]}:{value[-2:]}"
    try:
        parsed = datetime.fromisoformat(value)
    except ValueError:
        return None
    return parsed if parsed.tzinfo else parsed.replace(tzinfo=UTC)


def _rfc3339(moment: datetime) -> str:
    return moment.astimezone(UTC).strftime("%Y-%m-%dT%H:%M:%SZ")


def _counterparty(detail: dict) -> str | None:
    payer = detail.get("payer_info") or {}
    name = payer.get("payer_name") or {}
    for candidate in (name.get("alternate_full_name"), name.get("full_name"),
                      " ".join(p for p in (name.get("given_name"), name.get("surname")) if p),
                      payer.get("email_address")):
        if candidate and candidate.strip():
            return candidate.strip()
    return None


def _purpose(info: dict, detail: dict) -> str | None:
    parts = [info.get("transaction_subject"), info.get("transaction_note")]
    items = (detail.get("cart_info") or {}).get("item_details") or []
    parts += [item.get("item_name") for item in items if isinstance(item, dict)]
    if info.get("invoice_id"):
        parts.append(f"Rechnung {info['invoice_id']}")
    seen: list[str] = []
    for part in parts:
        if part and part.strip() and part.strip() not in seen:
            seen.append(part.strip())
    return " / ".join(seen) or None


class _Call(BankOperation):
    """An operation that needs no TAN: one start runs it to its end."""

    def __init__(self, protocol: Protocol, run: Callable[[], Any]) -> None:
        self._protocol = protocol
        self._run = run

    def start(self) -> StepResult:
        try:
            return Done(self._run())
        except BankError as exc:
            self._protocol.add("✗ PayPal", exc.message_de)
            return exc.as_step()

    def cancel(self) -> StepResult:
        return Cancelled()

    @property
    def protocol(self) -> Protocol:
        return self._protocol


class PayPalConnector(BankConnector):
    def __init__(self, connection: ConnectionInfo, secret: str, *, protocol: Protocol | None = None,
                 transport: httpx.BaseTransport | None = None) -> None:
        super().__init__(connection, protocol)
        self._client_id = (connection.login or "").strip()
        self._secret = secret
        self._base = connection.url
        self._transport = transport
        self._http: httpx.Client | None = None
        self._token: str | None = None
        self._token_expires: float = 0.0
        self._balances: dict | None = None

    # --- operations ---------------------------------------------------------------------------

    def open_session(self) -> BankOperation:
        return _Call(self.protocol, self._login)

    def accounts(self) -> BankOperation:
        return _Call(self.protocol, self._accounts)

    def balances(self, accounts: list[BankAccount]) -> BankOperation:
        return _Call(self.protocol, lambda: self._balances_of(accounts))

    def bookings(self, account: BankAccount, date_from: date, date_to: date) -> BankOperation:
        return _Call(self.protocol, lambda: self._bookings(account, date_from, date_to))

    def close(self) -> None:
        if self._http is not None:
            self._http.close()
            self._http = None
        self._token = None

    # --- HTTP ---------------------------------------------------------------------------------

    def _client(self) -> httpx.Client:
        if self._http is None:
            self._http = httpx.Client(base_url=_api_base(self._base), timeout=TIMEOUT_SECONDS,
                                      follow_redirects=False, transport=self._transport)
        return self._http

    def _send(self, method: str, path: str, **kwargs) -> httpx.Response:
        """One request, repeated after a 429 for as long as Retry-After says (bounded)."""
        for attempt in range(MAX_RATE_LIMIT_RETRIES + 1):
            try:
                response = self._client().request(method, path, **kwargs)
            except httpx.HTTPError as exc:
                log.warning("PayPal request %s %s failed: %s", method, path, type(exc).__name__)
                raise BankError("PayPal ist nicht erreichbar. Bitte Internetverbindung prüfen und später "
                                "erneut versuchen.", "network") from None
            if response.status_code != 429 or attempt == MAX_RATE_LIMIT_RETRIES:
                return response
            wait = self._retry_after(response, attempt)
            self.protocol.add("PayPal drosselt", f"Neuer Versuch in {wait:.0f} s")
            log.info("PayPal answered 429 on %s, retrying in %.1f s", path, wait)
            sleep(wait)
        raise AssertionError("unreachable")

    @staticmethod
    def _retry_after(response: httpx.Response, attempt: int) -> float:
        try:
            wait = float(response.headers.get("Retry-After", ""))
        except ValueError:
            wait = 2.0 ** (attempt + 1)
        return min(max(wait, 0.0), MAX_RETRY_AFTER_SECONDS)

    def _login(self) -> None:
        if not self._client_id:
            raise BankError("Für diesen PayPal-Zugang ist keine Client-ID eingetragen.", BankErrorCode.LOGIN_MISSING)
        basic = base64.b64encode(f"{self._client_id}:{self._secret}".encode()).decode()
        response = self._send("POST", "/v1/oauth2/token", data={"grant_type": "client_credentials"},
                              headers={"Authorization": f"Basic {basic}", "Accept": "application/json"})
        if response.status_code == 401:
            raise BankError("PayPal hat Client-ID oder Secret abgelehnt. Bitte die Zugangsdaten und die "
                            "Umgebung (Live/Sandbox) prüfen.", BankErrorCode.INVALID_CLIENT)
        self._raise_for(response)
        body = self._json(response)
        if body.get("token_type", "").lower() != "bearer" or not body.get("access_token"):
            raise BankError("PayPal hat keinen gültigen Zugangs-Token geliefert.", BankErrorCode.BAD_TOKEN)
        scopes = str(body.get("scope", "")).split()
        if scopes and SEARCH_SCOPE not in scopes:
            raise BankError("Die PayPal-App darf keine Buchungen lesen: Bitte das Feature „Transaction Search“ "
                            "an der App aktivieren.", "not_authorized")
        self._token = body["access_token"]
        self._token_expires = time.monotonic() + max(float(body.get("expires_in") or 0) - 60, 0)
        self.protocol.add("PayPal angemeldet", "")

    def _get(self, path: str, params: dict) -> dict:
        """An API call with the token; a refused token is renewed once."""
        for renewed in (False, True):
            if self._token is None or time.monotonic() >= self._token_expires:
                self._login()
            response = self._send("GET", path, params=params, headers={
                "Authorization": f"Bearer {self._token}", "Accept": "application/json"})
            if response.status_code == 401 and not renewed:
                self._token = None
                continue
            self._raise_for(response)
            return self._json(response)
        raise AssertionError("unreachable")

    def _raise_for(self, response: httpx.Response) -> None:
        status = response.status_code
        if 200 <= status < 300:
            return
        name, message, debug_id = "", "", ""
        try:
            body = response.json()
            if isinstance(body, dict):
                name = str(body.get("name") or body.get("error") or "")
                message = str(body.get("message") or body.get("error_description") or "")
                debug_id = str(body.get("debug_id") or "")
        except ValueError:
            pass
        log.warning("PayPal answered %s %s (debug_id %s)", status, name or "-", debug_id or "-")
        if status == 401:
            raise BankError("PayPal hat den Zugang abgelehnt. Bitte Client-ID und Secret prüfen.",
                            BankErrorCode.INVALID_CLIENT)
        if status == 403:
            raise BankError("PayPal verweigert den Zugriff auf die Buchungen: Bitte an der App das Feature "
                            "„Transaction Search“ aktivieren (kann bis zu 9 Stunden dauern).", "not_authorized")
        if status == 429:
            raise BankError("PayPal drosselt die Anfragen. Bitte später erneut abrufen.", BankErrorCode.RATE_LIMITED)
        if status == 400 and name == "RESULTSET_TOO_LARGE":
            raise _TooLarge()
        if status == 400 and _NO_DATA_YET in message:
            raise _NoDataYet()
        if status >= 500:
            raise BankError(f"PayPal hat einen Serverfehler gemeldet (HTTP {status}). Bitte später erneut "
                            f"versuchen.", "server_error")
        raise BankError(f"PayPal hat die Anfrage abgelehnt (HTTP {status}{': ' + name if name else ''}).",
                        BankErrorCode.REFUSED)

    @staticmethod
    def _json(response: httpx.Response) -> dict:
        try:
            body = response.json()
        except ValueError:
            body = None
        if not isinstance(body, dict):
            raise BankError("PayPal hat eine unlesbare Antwort geliefert.", BankErrorCode.BAD_REPLY)
        return body

    # --- accounts and balances --------------------------------------------------------------------

    def _balance_reply(self) -> dict:
        if self._balances is None:
            self._balances = self._get("/v1/reporting/balances", {})
        return self._balances

    def _identifier(self, currency: str) -> str:
        account_id = str(self._balance_reply().get("account_id") or self._client_id[:16] or "PAYPAL")
        return f"{account_id}-{currency}"[:34]

    def _accounts(self) -> list[BankAccount]:
        reply = self._balance_reply()
        result = []
        for item in reply.get("balances") or []:
            currency = str(item.get("currency") or "").upper()
            if len(currency) != 3:
                continue
            result.append(BankAccount(iban=self._identifier(currency), currency=currency,
                                      product_name=f"PayPal {currency}"))
        self.protocol.add("PayPal-Konten gelesen", ", ".join(a.currency for a in result))
        return result

    def _balances_of(self, accounts: list[BankAccount]) -> list[Balance]:
        reply = self._balance_reply()
        as_of = _parse_time(reply.get("as_of_time")) or datetime.now(UTC)
        wanted = {a.iban for a in accounts}
        result = []
        for item in reply.get("balances") or []:
            currency = str(item.get("currency") or "").upper()
            identifier = self._identifier(currency) if len(currency) == 3 else None
            total = _money(item.get("total_balance"))
            if identifier in wanted and total is not None:
                result.append(Balance(iban=identifier, amount=total, currency=currency, date=as_of.date(),
                                      available=_money(item.get("available_balance"))))
        return result

    # --- transactions ---------------------------------------------------------------------------------

    def _bookings(self, account: BankAccount, date_from: date, date_to: date) -> Statement:
        start = datetime.combine(date_from, datetime.min.time(), tzinfo=UTC)
        end = datetime.combine(date_to + timedelta(days=1), datetime.min.time(), tzinfo=UTC)
        bookings: list[Booking] = []
        cursor = start
        while cursor < end:
            window_end = min(end, cursor + timedelta(days=MAX_WINDOW_DAYS))
            for detail in self._search_split(cursor, window_end, account.currency):
                bookings.extend(self._map(detail, account.currency))
            cursor = window_end
        self.protocol.add("PayPal-Buchungen gelesen", f"{account.currency}: {len(bookings)} Buchungen "
                                                     f"{date_from:%d.%m.%Y}–{date_to:%d.%m.%Y}")
        return Statement(iban=account.iban, bookings=bookings, source_format="paypal")

    def _search_split(self, start: datetime, end: datetime, currency: str) -> list[dict]:
        """Like _search; a window PayPal finds too large is halved until it is accepted."""
        try:
            return self._search(start, end, currency)
        except _TooLarge:
            if end - start < timedelta(hours=2):
                raise BankError("PayPal liefert für eine Stunde zu viele Buchungen.", BankErrorCode.TOO_LARGE) from None
            middle = start + (end - start) / 2
            return self._search_split(start, middle, currency) + self._search_split(middle, end, currency)

    def _search(self, start: datetime, end: datetime, currency: str) -> list[dict]:
        """All records of [start, end) in the currency, page by page. PayPal's
        window includes its end, so the end sent is one second earlier."""
        params = {"start_date": _rfc3339(start), "end_date": _rfc3339(end - timedelta(seconds=1)),
                  "fields": "all", "page_size": PAGE_SIZE}
        records: list[dict] = []
        page = 1
        while True:
            try:
                reply = self._get("/v1/reporting/transactions", {**params, "page": page})
            except _NoDataYet:
                return records  # PayPal has not prepared these days yet; the next sync gets them
            for detail in reply.get("transaction_details") or []:
                info = detail.get("transaction_info") or {}
                amount = info.get("transaction_amount") or {}
                if str(amount.get("currency_code") or "").upper() == currency:
                    records.append(detail)
            total_pages = int(reply.get("total_pages") or 1)
            if page >= total_pages:
                return records
            page += 1

    def _map(self, detail: dict, currency: str) -> list[Booking]:
        info = detail.get("transaction_info") or {}
        status = info.get("transaction_status")
        if status == "D":  # denied: never touched the balance
            return []
        amount = _money(info.get("transaction_amount"))
        when = _parse_time(info.get("transaction_initiation_date")) or _parse_time(
            info.get("transaction_updated_date"))
        if amount is None or when is None:
            return []
        day = when.date()
        transaction_id = str(info.get("transaction_id") or "")[:100] or None
        event_code = info.get("transaction_event_code")
        booked = status != "P"
        result = [Booking(
            booking_date=day, value_date=day, amount=amount, currency=currency,
            counterparty=_counterparty(detail), purpose=_purpose(info, detail),
            bank_reference=transaction_id,
            booking_text=f"PayPal {event_code}" if event_code else "PayPal", booked=booked,
        )]
        fee = _money(info.get("fee_amount"))
        if fee:
            result.append(Booking(
                booking_date=day, value_date=day, amount=fee, currency=currency, counterparty="PayPal",
                purpose=f"PayPal-Gebühr zu {transaction_id or 'Zahlung'}",
                bank_reference=f"{transaction_id}-FEE" if transaction_id else None,
                booking_text="PayPal Gebühr", booked=booked,
            ))
        return result


class _TooLarge(BankError):
    def __init__(self) -> None:
        super().__init__("PayPal liefert zu viele Buchungen für einen Zeitraum.", "too_large")


class _NoDataYet(BankError):
    def __init__(self) -> None:
        super().__init__("PayPal hat für diesen Zeitraum noch keine Daten.", "no_data_yet")
