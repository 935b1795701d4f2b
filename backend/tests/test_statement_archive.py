"""Electronic statements from the FinTS test bank into the archive, CAMT imports
beside them, and the archive's list and files."""

from datetime import date

import pytest
from sqlalchemy import select

from app.demo_bank.bank import BLZ, PIN, TAN, TAN_METHOD, USER, Behaviour, reply
from app.demo_bank.server import running_bank
from app.statement_archive.models import ArchivedStatement
from tests.sync_support import create_connection, wait_for

TODAY = date(2026, 3, 1)  # the app's manual clock starts on this day


@pytest.fixture
def testbank(monkeypatch):
    monkeypatch.setenv("ZV_FINTS_PRODUCT_ID", "ZVTEST")
    with running_bank(tls=False, behaviour=Behaviour(bookings=30, e_statements=True)) as tb:
        tb.bank.today = lambda: TODAY
        yield tb


def connect(client, tb) -> int:
    return create_connection(client, name="Testbank", kind="fints", blz=BLZ, fints_url=tb.url, login=USER,
                             password=PIN, tan_method=TAN_METHOD)


def sync_with_tan(client, bank_id) -> dict:
    assert client.post(f"/api/banks/{bank_id}/sync").status_code == 200
    assert wait_for(client, bank_id, ("tan_required", "done", "error"))["status"] == "tan_required"
    assert client.post(f"/api/banks/{bank_id}/sync/submit-tan", json={"tan": TAN}).status_code == 200
    return wait_for(client, bank_id)


def test_statements_arrive_once_and_are_acknowledged_once(logged_in, testbank):
    bank = testbank.bank
    bank_id = connect(logged_in, testbank)
    done = sync_with_tan(logged_in, bank_id)
    assert done["status"] == "done", done
    assert "12 Kontoauszüge archiviert" in done["message"]  # 2 accounts × 3 months × PDF and camt

    listed = logged_in.get("/api/statements").json()
    giro = bank.accounts[0].iban
    assert len(listed) == 12
    assert {(s["kind"], s["year"], s["number"]) for s in listed if giro in s["filename"]} == {
        (kind, year, month) for kind in ("pdf", "camt") for year, month in ((2026, 2), (2026, 1), (2025, 12))}
    pdf = next(s for s in listed if s["kind"] == "pdf" and s["number"] == 2 and giro in s["filename"])
    assert (pdf["source"], pdf["period_from"], pdf["period_to"], pdf["acknowledged"]) == (
        "bank", "2026-02-01", "2026-02-28", True)
    assert next(s for s in listed if s["kind"] == "camt")["acknowledged"] is None  # no receipt wanted
    assert len(bank.receipts) == 6 and len(set(bank.receipts)) == 6

    # a second sync asks the overview only: nothing fetched or acknowledged again
    fetched = list(bank.statement_fetches)
    assert sync_with_tan(logged_in, bank_id)["status"] == "done"
    assert bank.statement_fetches == fetched and len(fetched) == 12
    assert len(bank.receipts) == 6
    assert len(logged_in.get("/api/statements").json()) == 12

    # by account and year, with the file for viewing and for saving
    account_id = pdf["account_id"]
    only = logged_in.get("/api/statements", params={"account_id": account_id, "year": 2025}).json()
    assert sorted((s["kind"], s["number"]) for s in only) == [("camt", 12), ("pdf", 12)]
    shown = logged_in.get(f"/api/statements/{pdf['id']}/file", params={"inline": "true"})
    assert shown.headers["content-type"] == "application/pdf"
    assert shown.headers["content-disposition"].startswith('inline; filename="Kontoauszug-')
    assert shown.content.startswith(b"%PDF")
    saved = logged_in.get(f"/api/statements/{pdf['id']}/file")
    assert saved.headers["content-disposition"].startswith("attachment;")
    camt = next(s for s in listed if s["kind"] == "camt")
    camt_file = logged_in.get(f"/api/statements/{camt['id']}/file", params={"inline": "true"})
    assert camt_file.headers["content-disposition"].startswith("attachment;")  # only a PDF is shown inline
    assert b"camt.053" in camt_file.content
    assert logged_in.get("/api/statements/999/file").status_code == 404


def test_a_lost_receipt_is_sent_by_the_next_sync_without_fetching_again(logged_in, db, testbank):
    bank = testbank.bank
    bank_id = connect(logged_in, testbank)
    original = bank._do_HKQTG
    bank._do_HKQTG = lambda seg, ref, _: [reply("HIRMS", ref, ("9800", "Dialog abgebrochen."))]
    first = sync_with_tan(logged_in, bank_id)
    # bookings and statements are kept; the sync says what went wrong and still ends done
    assert first["status"] == "done", first
    assert "Kontoauszüge konnten nicht geladen werden" in first["message"]
    open_receipts = db.scalars(select(ArchivedStatement).where(ArchivedStatement.receipt_code.is_not(None))).all()
    assert len(open_receipts) >= 1 and bank.receipts == []

    bank._do_HKQTG = original
    fetched = len(bank.statement_fetches)
    assert sync_with_tan(logged_in, bank_id)["status"] == "done"
    assert len(bank.receipts) == 6 and len(set(bank.receipts)) == 6
    # only the account the failure stopped at was fetched now, nothing fetched twice
    assert len(bank.statement_fetches) - fetched == 6
    assert len(set(bank.statement_fetches)) == len(bank.statement_fetches) == 12


def test_without_the_overview_the_bank_hands_out_the_pdfs_not_fetched_yet(logged_in, testbank):
    bank = testbank.bank
    offered = bank.statement_parameters
    bank.statement_parameters = lambda: [s for s in offered() if s.type != "HIKAUS"]
    bank_id = connect(logged_in, testbank)
    for _ in range(2):
        assert sync_with_tan(logged_in, bank_id)["status"] == "done"
    # PDFs only (the bank's own format needs the overview's numbers), each once, each acknowledged
    listed = logged_in.get("/api/statements").json()
    assert sorted({s["kind"] for s in listed}) == ["pdf"] and len(listed) == 6
    assert len(bank.statement_fetches) == len(set(bank.statement_fetches)) == 6
    assert len(bank.receipts) == 6


def test_bank_without_statements_costs_no_message(logged_in, testbank):
    testbank.bank.behaviour.e_statements = False
    bank_id = connect(logged_in, testbank)
    assert sync_with_tan(logged_in, bank_id)["status"] == "done"
    assert not any(t in ("HKKAU", "HKEKP", "HKEKA") for message in testbank.bank.log for t in message)
    assert logged_in.get("/api/statements").json() == []


def test_imported_camt_files_are_kept_beside_them(logged_in, db):
    from test_banks import seed_account, seed_bank

    bank = seed_bank(db)
    account = seed_account(db, bank.id)
    xml = CAMT.format(iban=account.iban).encode()
    for _ in range(2):  # the same file twice is kept once
        response = logged_in.post(f"/api/accounts/{account.id}/import-camt",
                                  files={"file": ("C:\\Daten\\Auszug Januar.xml", xml, "application/xml")})
        assert response.status_code == 200, response.text
    listed = logged_in.get("/api/statements").json()
    assert [(s["source"], s["kind"], s["year"], s["period_from"], s["filename"]) for s in listed] == [
        ("import", "camt", 2026, "2026-01-05", "Auszug Januar.xml")]
    file = logged_in.get(f"/api/statements/{listed[0]['id']}/file")
    assert file.content == xml


CAMT = """<?xml version="1.0" encoding="UTF-8"?>
<Document xmlns="urn:iso:std:iso:20022:tech:xsd:camt.053.001.02"><BkToCstmrStmt>
<GrpHdr><MsgId>M1</MsgId><CreDtTm>2026-01-31T10:00:00</CreDtTm></GrpHdr>
<Stmt><Id>S1</Id><Acct><Id><IBAN>{iban}</IBAN></Id><Ccy>EUR</Ccy></Acct>
<Ntry><Amt Ccy="EUR">12.50</Amt><CdtDbtInd>DBIT</CdtDbtInd><Sts>BOOK</Sts><BookgDt><Dt>2026-01-05</Dt></BookgDt>
<ValDt><Dt>2026-01-05</Dt></ValDt><AcctSvcrRef>R1</AcctSvcrRef></Ntry>
<Ntry><Amt Ccy="EUR">99.00</Amt><CdtDbtInd>CRDT</CdtDbtInd><Sts>BOOK</Sts><BookgDt><Dt>2026-01-20</Dt></BookgDt>
<ValDt><Dt>2026-01-20</Dt></ValDt><AcctSvcrRef>R2</AcctSvcrRef></Ntry>
</Stmt></BkToCstmrStmt></Document>"""
