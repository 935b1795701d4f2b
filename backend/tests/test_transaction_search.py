"""The list's substring search index stays in step with the bookings, the totals over
a whole filter, and the next-page cursor."""

from datetime import date

import pytest
from sqlalchemy import delete, text

from test_banks import seed_account, seed_bank, seed_transaction
from test_camt_parser import IBAN, camt_document, camt_entry
from test_transactions import bookings, names  # noqa: F401  (fixture)


def found(client, term):
    response = client.get("/api/transactions", params={"q": term})
    assert response.status_code == 200, response.text
    return sorted(row["id"] for row in response.json())


def index_rows(db, term):
    """What the search index itself answers, without the list around it: the FTS5 table on
    SQLite; on PostgreSQL the trigram index lies on the column, so the column is asked."""
    if db.get_bind().dialect.name != "sqlite":
        return sorted(db.execute(text("SELECT id FROM transactions WHERE search_text LIKE :p"),
                                 {"p": f"%{term}%"}).scalars())
    phrase = '"' + term.replace('"', '""') + '"'
    return sorted(db.execute(text("SELECT rowid FROM transactions_fts WHERE transactions_fts MATCH :m"),
                             {"m": phrase}).scalars())


@pytest.mark.parametrize("term, expected", [
    ("MÜLLER", ["mueller"]),        # umlauts fold as before
    ("bäckerei m", ["mueller"]),    # across a blank
    ("gehalt", ["salary"]),
    ("ö", ["mueller"]),             # too short for a trigram: scanned
    ('"x', []),                     # a quote is searched as text, not as query syntax
    ("rate_feb", ["saving"]),
    ("zzz", []),
])
def test_search_answers_as_the_plain_scan_did(logged_in, bookings, term, expected):
    response = logged_in.get("/api/transactions", params={"q": term})
    assert names(response, bookings["ids"]) == expected


def test_index_follows_insert_update_delete_and_cascades(logged_in, db):
    from app.transactions.models import Transaction

    bank = seed_bank(db)
    account = seed_account(db, bank.id)
    tx = seed_transaction(db, account.id, counterparty="Stromio Energie", purpose="Abschlag")
    assert index_rows(db, "stromio") == [tx.id] and found(logged_in, "stromio") == [tx.id]

    tx.counterparty = "Wasserwerk Nord"
    db.commit()
    assert (index_rows(db, "stromio"), found(logged_in, "stromio")) == ([], [])
    assert found(logged_in, "wasserwerk") == [tx.id]

    db.execute(delete(Transaction).where(Transaction.id == tx.id))
    db.commit()
    assert index_rows(db, "wasserwerk") == []

    other = seed_transaction(db, account.id, counterparty="Kiosk am Markt")
    assert logged_in.delete(f"/api/banks/{bank.id}").status_code == 200  # accounts and bookings go with it
    assert index_rows(db, "kiosk") == [] and other.id not in found(logged_in, "kiosk")


def test_imported_bookings_are_found(logged_in, db):
    account = seed_account(db, seed_bank(db).id, iban=IBAN)
    data = camt_document([{"iban": IBAN, "entries": [
        camt_entry("-86.59", counterparty="STROMIO Energie AG", purpose="Abschlag Januar"),
        camt_entry("-12.00", counterparty="Bäckerei", purpose="Brötchen")]}])
    response = logged_in.post(f"/api/accounts/{account.id}/import-camt",
                              files={"file": ("auszug.xml", data, "application/xml")})
    assert response.status_code == 200, response.text
    [hit] = logged_in.get("/api/transactions", params={"q": "energie ag"}).json()
    assert hit["counterparty"] == "STROMIO Energie AG"
    assert len(index_rows(db, "brötchen")) == 1


def test_stats_cover_the_whole_filter_and_keep_transfers_apart(logged_in, db, bookings):
    from app.transactions.models import Transaction

    # salary (3100) and saving (500) become a pair of an internal transfer
    salary = db.get(Transaction, bookings["ids"]["salary"])
    saving = db.get(Transaction, bookings["ids"]["saving"])
    salary.related_tx_id, saving.related_tx_id = saving.id, salary.id
    db.commit()

    def stats(**params):
        response = logged_in.get("/api/transactions/stats", params=params)
        assert response.status_code == 200, response.text
        return response.json()

    assert stats() == {"count": 5, "income": 1.0, "expense": -64.99, "transfer_count": 2, "transfer_sum": 3600.0}
    assert stats(reviewed="false", direction="out") == {
        "count": 1, "income": 0.0, "expense": -19.99, "transfer_count": 0, "transfer_sum": 0.0}
    assert stats(uncategorized="true", q="jana")["count"] == 1
    assert stats(account_ids=[bookings["giro"]], date_from="2026-02-01")["count"] == 2
    assert logged_in.get("/api/transactions/stats", params={"direction": "seitwärts"}).status_code == 422


def test_before_cursor_pages_on_date_then_id(logged_in, db):
    account = seed_account(db, seed_bank(db).id)
    ids = [seed_transaction(db, account.id, date(2026, 1, day), "-1.00", counterparty=f"R{n}").id
           for n, day in enumerate([3, 3, 3, 2, 1])]

    def page(before=None):
        params = {"limit": 2, **({"before": before} if before else {})}
        response = logged_in.get("/api/transactions", params=params)
        assert response.status_code == 200, response.text
        return response.json()

    seen, before = [], None
    while rows := page(before):
        seen += [row["id"] for row in rows]
        before = f"{rows[-1]['booking_date']},{rows[-1]['id']}"
    assert seen == [ids[2], ids[1], ids[0], ids[3], ids[4]]
    for bad in ("2026-01-03", "gestern,5", "2026-01-03,x"):
        response = logged_in.get("/api/transactions", params={"before": bad})
        assert response.status_code == 422 and "before" in response.json()["detail"]


# few=0: every word counts as common, so the newest rows are searched first
@pytest.mark.parametrize(("windows", "few"), [((1,), 0), ((2,), 0), ((1, 3), 0), ((1000, 5000), 0), ((1000, 5000), 1000)])
def test_a_search_page_is_the_newest_matches_whether_found_among_recent_rows_or_in_the_index(
        logged_in, db, monkeypatch, windows, few):
    """A page full of matches among the newest rows is answered from them; otherwise the
    index answers. Both give the same newest-first page."""
    from app.transactions import service

    monkeypatch.setattr(service, "RECENT_SEARCH_WINDOWS", windows)
    monkeypatch.setattr(service, "FEW_MATCHES", few)
    account = seed_account(db, seed_bank(db).id)
    made = [seed_transaction(db, account.id, date(2026, 1, day), "-1.00", counterparty=name).id
            for day, name in [(1, "Miete Januar"), (2, "Bäcker"), (3, "MIETE Februar"), (4, "Mietwagen"),
                              (5, "Miete März")]]
    db.commit()

    def page(limit):
        response = logged_in.get("/api/transactions", params={"q": "miete", "limit": limit})
        assert response.status_code == 200, response.text
        return [(row["id"], row["counterparty"]) for row in response.json()]

    newest_first = [(made[4], "Miete März"), (made[2], "MIETE Februar"), (made[0], "Miete Januar")]
    for limit in (1, 2, 3, 50):
        assert page(limit) == newest_first[:limit]
