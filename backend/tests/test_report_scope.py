"""Every report counts only the accounts of the chosen scope, and a booking the
user put into a transfer category by hand is money moved between own accounts:
neither income nor spending, though it does move the balance.

Today is 30 June 2026. Giro (business, 2000.00) and Spar (private, 5000.00)
each hold one income, one spending and one booking categorised by hand as
"Umbuchung" (unpaired: the two amounts differ)."""

from datetime import UTC, date, datetime

import pytest

from conftest import PIN
from test_banks import seed_account, seed_bank, seed_transaction
from test_report_exports import pdf_text

GIRO, SPAR = "DE02120300000000202051", "DE89370400440532013000"
JUNE = date(2026, 6, 10)


@pytest.fixture
def books(logged_in, db, clock):
    clock.now = datetime(2026, 6, 30, 10, 0, tzinfo=UTC)
    assert logged_in.post("/api/auth/login", json={"pin": PIN}).status_code == 200  # the old session idled out
    categories = {c["name"]: c["id"] for c in logged_in.get("/api/categories").json()}
    bank = seed_bank(db)
    giro = seed_account(db, bank.id, GIRO, "Giro", "2000.00", scope="business")
    spar = seed_account(db, bank.id, SPAR, "Spar", "5000.00", scope="private")
    for account, amount, category in [(giro, "1000.00", "Umsatzerlöse 19 % USt"), (giro, "-100.00", "Bürobedarf"),
                                      (spar, "3000.00", "Gehalt"), (spar, "-30.00", "Lebensmittel")]:
        seed_transaction(db, account.id, JUNE, amount, counterparty=f"{account.label} {amount}",
                         category_id=categories[category], category_source="manual", reviewed=True)
    for account, amount in [(giro, "-400.00"), (spar, "700.00")]:
        moved = seed_transaction(db, account.id, JUNE, amount, counterparty="Eigenes Konto")
        answer = logged_in.patch(f"/api/transactions/{moved.id}",
                                 json={"category_id": categories["Umbuchung"], "reviewed": True})
        assert answer.status_code == 200, answer.text
    return {"giro": giro, "spar": spar}


def report(client, path, **params):
    response = client.get(f"/api/reports/{path}", params=params)
    assert response.status_code == 200, response.text
    return response.json()


def totals(rows) -> list[tuple[str, float]]:
    return [(row["name"], row["total"]) for row in rows]


# scope -> what each report must show for it
EXPECTED = {
    "business": {"income": 1000.0, "spent": 100.0, "in": [("Umsatzerlöse 19 % USt", 1000.0)],
                 "out": [("Bürobedarf", 100.0)], "balance": (1500.0, 2000.0),
                 "pdf": "Einnahmen 1.000,00 € Ausgaben -100,00 €"},
    "private": {"income": 3000.0, "spent": 30.0, "in": [("Gehalt", 3000.0)], "out": [("Lebensmittel", 30.0)],
                "balance": (1330.0, 5000.0), "pdf": "Einnahmen 3.000,00 € Ausgaben -30,00 €"},
}


@pytest.mark.parametrize("scope", ["business", "private"])
def test_every_report_counts_its_scope_and_no_hand_made_transfer(logged_in, books, scope):
    want = EXPECTED[scope]
    cashflow = {r["kind"]: r["total"] for r in report(logged_in, "cashflow-by-kind", scope=scope, days=30)}
    assert cashflow == {"income": want["income"], "variable": want["spent"]}
    june = report(logged_in, "monthly-summary", year=2026, scope=scope)[5]
    assert (june["month"], june["income"], june["expense"]) == ("2026-06", want["income"], -want["spent"])
    for direction in ("in", "out"):
        assert totals(report(logged_in, "category-breakdown", direction=direction, scope=scope)) == want[direction]
        matrix = report(logged_in, "year-matrix", year=2026, direction=direction, scope=scope)["categories"]
        assert totals(matrix) == want[direction]
    pdf = pdf_text(logged_in.get("/api/reports/pdf/monthly", params={"year": 2026, "month": 6, "scope": scope}))
    assert want["pdf"] in " ".join(pdf.split())
    # the balance history does move with the transfer: it is the accounts' money
    history = report(logged_in, "balance-history", days=30, scope=scope)
    assert (history[0]["balance"], history[-1]["balance"]) == want["balance"]


def test_the_accounting_export_splits_by_scope(logged_in, books):
    def exported(**params) -> int:
        response = logged_in.get("/api/export/datev", params={"year": 2026, **params})
        assert response.status_code == 200, response.text
        return int(response.headers["X-Datev-Exported"])

    business, private = exported(scope="business"), exported(scope="private")
    assert business > 0 and business + private == exported()


def test_every_transfer_category_keeps_its_bookings_out_and_without_one_they_count(logged_in, db, books):
    categories = {c["name"]: c for c in logged_in.get("/api/categories").json()}
    second = logged_in.post("/api/categories", json={"name": "Sparplan", "direction": "both",
                                                     "scope": categories["Umbuchung"]["scope"]})
    assert second.status_code == 201, second.text
    moved = next(t for t in logged_in.get("/api/transactions", params={"q": "Eigenes Konto"}).json()
                 if t["amount"] == -400.0)
    assert logged_in.patch(f"/api/transactions/{moved['id']}",
                           json={"category_id": second.json()["id"]}).status_code == 200

    def business() -> tuple:
        cashflow = {r["kind"]: r["total"] for r in report(logged_in, "cashflow-by-kind", scope="business", days=30)}
        june = report(logged_in, "monthly-summary", year=2026, scope="business")[5]
        matrix = report(logged_in, "year-matrix", year=2026, direction="out", scope="business")["categories"]
        spent = totals(report(logged_in, "category-breakdown", direction="out", scope="business"))
        return cashflow, (june["income"], june["expense"]), totals(matrix), spent

    assert business() == ({"income": 1000.0, "variable": 100.0}, (1000.0, -100.0),
                          [("Bürobedarf", 100.0)], [("Bürobedarf", 100.0)])
    for category_id in (categories["Umbuchung"]["id"], second.json()["id"]):
        assert logged_in.delete(f"/api/categories/{category_id}").status_code == 200
    # no transfer category left: the two bookings are plain income and spending again
    spent = [("Nicht kontiert", 400.0), ("Bürobedarf", 100.0)]
    assert business() == ({"income": 1000.0, "variable": 500.0}, (1000.0, -500.0), spent, spent)
