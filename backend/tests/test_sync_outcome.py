"""The sync against banks that behave like real ones: odd account lists, no
balance, MT940 and UPD only, notes of the bank, and connections that break
mid-way. Every case ends with an outcome per account, never a lost sync."""

from datetime import date
from decimal import Decimal

import pytest
from sqlalchemy import func, select

from app.accounts.models import Account
from app.demo_bank.bank import BLZ, ODD_LONG_IBAN, ODD_NUMBER, PIN, TAN_METHOD, USER, Behaviour
from app.demo_bank.server import running_bank
from app.transactions.models import Transaction
from tests.sync_support import create_connection, sync

TODAY = date(2026, 3, 1)  # the app's manual clock starts on this day


@pytest.fixture
def testbank(monkeypatch):
    monkeypatch.setenv("ZV_FINTS_PRODUCT_ID", "ZVTEST")
    monkeypatch.setenv("ZV_FINTS_TIMEOUT", "5")
    with running_bank(tls=False, behaviour=Behaviour(bookings=30, login_sca=False)) as tb:
        tb.bank.today = lambda: TODAY
        yield tb


@pytest.fixture
def bank_id(logged_in, testbank) -> int:
    return create_connection(logged_in, name="Testbank", kind="fints", blz=BLZ, fints_url=testbank.url,
                             login=USER, password=PIN, tan_method=TAN_METHOD)


def outcomes(status) -> dict[str, dict]:
    return {a["iban"] or a["label"]: a for a in status["accounts"]}


def test_odd_account_entries_are_kept_or_skipped_by_name_and_the_rest_syncs(logged_in, db, testbank, bank_id):
    testbank.behaviour.odd_accounts = True
    done = sync(logged_in, bank_id)
    assert done["status"] == "done", done

    giro, daily = (a.iban for a in testbank.bank.accounts)
    odd = "DE00" + BLZ + "1234567892"
    synced = {a["iban"]: a for a in done["accounts"] if a["status"] == "synced"}
    assert set(synced) == {giro, daily, odd}
    assert synced[odd]["iban_valid"] is False and synced[odd]["new_transactions"] == 30
    assert synced[giro]["iban_valid"] is True

    stored = {a.iban: a for a in db.scalars(select(Account).where(Account.bank_id == bank_id))}
    assert set(stored) == {giro, daily, odd}
    assert stored[odd].iban_valid is False and stored[odd].balance == Decimal("-120.50")
    assert logged_in.get("/api/accounts").json()[2]["iban_valid"] is False

    skipped = [a["reason"] for a in done["accounts"] if a["status"] == "skipped"]
    assert len(skipped) == 3
    assert any(ODD_NUMBER[:20] in r for r in skipped)  # named by its account number
    assert any(ODD_LONG_IBAN[:20] in r for r in skipped)
    assert all("übersprungen" in r for r in skipped)


def test_without_hisal_the_statement_gives_the_balance(logged_in, db, testbank, bank_id):
    testbank.behaviour.send_balance = False
    done = sync(logged_in, bank_id)
    assert done["status"] == "done", done
    assert {a["balance_source"] for a in done["accounts"]} == {"statement"}
    giro = db.scalar(select(Account).where(Account.iban == testbank.bank.accounts[0].iban))
    assert giro.balance == Decimal("2450.17")


def test_without_hisal_and_closing_balance_the_last_balance_stays(logged_in, db, testbank, bank_id):
    testbank.behaviour.send_balance = False
    testbank.behaviour.page_size = 10
    testbank.behaviour.statement_fault = "drop"  # a statement cut short has no closing balance
    first = sync(logged_in, bank_id)
    giro = outcomes(first)[testbank.bank.accounts[0].iban]
    assert (giro["status"], giro["balance_source"]) == ("synced", "kept")
    assert db.scalar(select(Account.balance).where(Account.iban == giro["iban"])) == Decimal("0.00")
    assert "der zuletzt bekannte Saldo bleibt" in str(first["protocol"])


def test_bank_without_hkspa_and_camt_gives_accounts_from_the_upd_and_mt940(logged_in, db, testbank, bank_id):
    testbank.behaviour.offer_hkspa = False
    testbank.behaviour.statements = "mt940"
    done = sync(logged_in, bank_id)
    assert done["status"] == "done", done
    assert [a["status"] for a in done["accounts"]] == ["synced", "synced"]
    assert done["new_transactions"] == 60
    assert "HKSPA" not in {t for message in testbank.bank.log for t in message}
    assert "HKKAZ" in {t for message in testbank.bank.log for t in message}


def test_the_banks_notes_reach_the_status(logged_in, testbank, bank_id):
    testbank.behaviour.notes = (("3072", "Ihre PIN läuft in 10 Tagen ab."),)
    done = sync(logged_in, bank_id)
    assert done["status"] == "done"
    assert done["hints"] == ["Ihre PIN läuft in 10 Tagen ab. (Code 3072)"]


@pytest.mark.parametrize("fault, words", [
    ("drop", "nach 2 Seite(n) ab"),
    ("half", "nach 2 Seite(n) ab"),
])
def test_connection_lost_after_pages_keeps_them_and_the_next_sync_continues(logged_in, db, testbank, bank_id,
                                                                          fault, words):
    testbank.behaviour.page_size = 10
    testbank.behaviour.statement_fault = fault
    testbank.behaviour.statement_fault_after = 2
    done = sync(logged_in, bank_id)
    assert done["status"] == "done", done
    giro, daily = (outcomes(done)[a.iban] for a in testbank.bank.accounts)
    assert giro["status"] == "synced" and giro["new_transactions"] == 20
    assert words in giro["reason"] and "gespeichert" in giro["reason"]
    assert giro["balance_source"] == "bank"  # from HISAL, before the statements
    assert daily["status"] == "failed" and "Nicht abgerufen" in daily["reason"]
    assert "nicht erreichbar" not in str(done) and "unerwartet" not in str(done)

    testbank.behaviour.statement_fault = ""
    again = sync(logged_in, bank_id)
    assert again["status"] == "done"
    assert db.scalar(select(func.count()).select_from(Transaction)) == 60


def test_damaged_statement_names_the_banks_answer_not_a_file(logged_in, testbank, bank_id):
    testbank.behaviour.statement_fault = "damaged"
    testbank.behaviour.statement_fault_after = 0
    failed = sync(logged_in, bank_id)
    assert failed["status"] == "error"
    assert "Antwort der Bank war beschädigt" in failed["message"]
    assert "Datei" not in failed["message"]


def test_one_failed_account_is_a_finished_sync_with_its_reason(logged_in, testbank, bank_id):
    testbank.behaviour.statement_fault = "damaged"
    testbank.behaviour.statement_fault_after = 1  # the Girokonto's only page, then the Tagesgeld's is damaged
    done = sync(logged_in, bank_id)
    assert done["status"] == "done", done
    giro, daily = (outcomes(done)[a.iban] for a in testbank.bank.accounts)
    assert giro["status"] == "synced"
    assert daily["status"] == "failed" and "beschädigt" in daily["reason"]
    assert "1 Konto/Konten nicht abgerufen" in done["message"]


def test_camt_refused_by_the_bank_falls_back_to_mt940(logged_in, testbank, bank_id):
    from app.demo_bank.bank import reply

    testbank.bank._do_HKCAZ = lambda seg, ref, _: [reply("HIRMS", ref, ("9120", "camt für dieses Konto nicht möglich."))]
    done = sync(logged_in, bank_id)
    assert done["status"] == "done", done
    assert done["new_transactions"] == 60
    assert "Abruf als MT940" in str(done["protocol"])
