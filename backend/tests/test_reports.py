"""Report arithmetic on a small data set whose figures are worked out by hand below.

Today is 30 June 2026. Accounts: Giro (business, 5000.00), Spar (private, 2000.00)
and Depot (private, 10000.00, kept out of the total). The 500.00 moved from Giro to
Spar on 15 June is a transfer between own accounts and counts nowhere.
"""

from datetime import UTC, date, datetime
from decimal import Decimal

import pytest
from sqlalchemy import event, select, update

from app.accounts.models import Account
from app.recurring.models import RecurringPayment
from app.recurring.service import catch_up
from conftest import PIN
from test_banks import seed_account, seed_bank, seed_transaction

GIRO, SPAR, DEPOT = "DE02120300000000202051", "DE89370400440532013000", "DE75512108001245126199"
TODAY = date(2026, 6, 30)


@pytest.fixture
def data(logged_in, db, clock):
    clock.now = datetime(2026, 6, 30, 10, 0, tzinfo=UTC)
    assert logged_in.post("/api/auth/login", json={"pin": PIN}).status_code == 200  # the old session idled out
    categories = {c["name"]: c["id"] for c in logged_in.get("/api/categories").json()}
    bank = seed_bank(db)
    giro = seed_account(db, bank.id, GIRO, "Giro", "5000.00")
    spar = seed_account(db, bank.id, SPAR, "Spar", "2000.00", scope="private")
    depot = seed_account(db, bank.id, DEPOT, "Depot", "10000.00", scope="private", include_in_total=False)

    def book(account, day, amount, counterparty, category=None, **fields):
        return seed_transaction(db, account.id, day, amount, counterparty=counterparty,
                                category_id=categories[category] if category else None, **fields)

    book(giro, date(2026, 6, 10), "3000.00", "Kunde A", "Umsatzerlöse 19 % USt")
    book(giro, date(2026, 6, 1), "-1200.00", "Vermieter GmbH", "Miete Geschäftsräume")  # fixed category
    book(giro, date(2026, 6, 5), "-45.50", "Telekom")  # payee of a recurring payment
    book(giro, date(2026, 6, 12), "-80.00", "Baumarkt", "Bürobedarf")
    book(giro, date(2026, 5, 2), "-19.99", "Amazon")
    book(giro, date(2026, 4, 1), "-300.00", "Grenze alt")  # one day before the 90-day period
    book(giro, date(2026, 4, 2), "-10.00", "Grenze neu")  # first day of the period
    book(giro, date(2026, 6, 15), "-500.00", "Ich", counterparty_iban=SPAR)
    book(spar, date(2026, 6, 15), "500.00", "Ich", counterparty_iban=GIRO)
    book(spar, date(2026, 6, 20), "-60.00", "Supermarkt", "Lebensmittel")
    book(spar, date(2026, 6, 25), "2500.00", "Arbeitgeber", "Gehalt")
    book(depot, date(2026, 6, 1), "-100.00", "Depotbank", "Sonstige Ausgaben")
    assert logged_in.post("/api/transactions/detect-transfers").json() == {"paired": 1}
    # Telekom is due on 5 June; its booking that day moves the due date to 5 July.
    assert logged_in.post("/api/recurring", json={"label": "Telekom", "amount": -45.50, "next_due": "2026-06-05",
                                                  "interval_days": 30}).status_code == 201
    assert logged_in.post("/api/recurring", json={"label": "Wartungsvertrag", "amount": 400, "next_due": "2026-07-15",
                                                  "interval_days": 14}).status_code == 201
    return {"giro": giro, "spar": spar, "depot": depot, "categories": categories}


def get(client, path, **params):
    response = client.get(f"/api/reports/{path}", params=params)
    assert response.status_code == 200, response.text
    return response.json()


def test_cashflow_splits_income_fixed_and_variable_per_scope(logged_in, data):
    assert get(logged_in, "cashflow-by-kind", scope="business", days=90) == [
        {"kind": "income", "total": 3000.0},
        {"kind": "fixed", "total": 1245.5},  # rent (fixed category) + Telekom (recurring payee)
        {"kind": "variable", "total": 109.99},  # Baumarkt, Amazon, the period's first day
    ]
    # no fixed costs at all: the kind is left out
    assert get(logged_in, "cashflow-by-kind", scope="private", days=90) == [
        {"kind": "income", "total": 2500.0}, {"kind": "variable", "total": 160.0}]
    assert get(logged_in, "cashflow-by-kind", scope="private", days=90,
               account_ids=[data["spar"].id]) == [{"kind": "income", "total": 2500.0}, {"kind": "variable", "total": 60.0}]
    assert get(logged_in, "cashflow-by-kind", scope="business", days=1) == []


def test_liquidity_forecast_and_its_three_states(logged_in, db, data):
    forecast = get(logged_in, "liquidity-forecast", days=30)
    # 7000 in the total; Telekom due 5 July; the maintenance contract 15 and 29 July;
    # buffer: variable spending of the accounts in the total over 90 days (169.99) / 3
    assert forecast == {"days": 30, "current_balance": 7000.0, "expected_income": 800.0, "expected_expense": 45.5,
                        "buffer": 56.66, "projected_balance": 7754.5, "status": "green"}
    for giro_balance, projected, status in [("-2697.84", 56.66, "green"), ("-2697.85", 56.65, "yellow"),
                                            ("-2754.50", 0.0, "yellow"), ("-2754.51", -0.01, "red")]:
        db.execute(update(Account).where(Account.id == data["giro"].id).values(balance=Decimal(giro_balance)))
        db.commit()
        forecast = get(logged_in, "liquidity-forecast", days=30)
        assert (forecast["projected_balance"], forecast["status"]) == (projected, status)


def test_without_recurring_payments_the_payee_spending_is_variable(logged_in, data):
    for item in logged_in.get("/api/recurring").json():
        assert logged_in.delete(f"/api/recurring/{item['id']}").status_code == 204
    assert get(logged_in, "cashflow-by-kind", scope="business", days=90) == [
        {"kind": "income", "total": 3000.0}, {"kind": "fixed", "total": 1200.0}, {"kind": "variable", "total": 155.49}]
    # Telekom's 45.50 join the buffer: (169.99 + 45.50) / 3
    assert get(logged_in, "liquidity-forecast", days=30)["buffer"] == 71.83


def test_upcoming_lists_every_occurrence_after_the_booked_one(logged_in, data):
    upcoming = logged_in.get("/api/recurring/upcoming", params={"days": 30}).json()
    assert [(d["label"], d["next_due"], d["days_until"]) for d in upcoming] == [
        ("Telekom", "2026-07-05", 5), ("Wartungsvertrag", "2026-07-15", 15), ("Wartungsvertrag", "2026-07-29", 29)]
    assert next(i for i in logged_in.get("/api/recurring").json() if i["label"] == "Telekom")["next_due"] == "2026-07-05"


READS = ["/api/recurring", "/api/recurring/upcoming", "/api/reports/liquidity-forecast",
         "/api/reports/cashflow-by-kind", "/api/reports/years", "/api/reports/monthly-summary",
         "/api/reports/category-breakdown", "/api/reports/year-matrix", "/api/reports/balance-history",
         "/api/export/datev/summary", "/api/export/datev/settings", "/api/reports/pdf/monthly"]


def test_reads_count_booked_payments_but_write_nothing_until_the_catch_up(app, data, readonly_client, db):
    statements = []

    def note(_conn, _cursor, statement, *_args):
        statements.append(statement.lstrip().split(None, 1)[0].upper())

    event.listen(app.state.engine, "before_cursor_execute", note)
    try:
        for path in READS:
            assert readonly_client.get(path).status_code == 200, path
        # the Telekom payment booked on 5 June is counted, though the stored date still says 5 June
        assert next(i for i in readonly_client.get("/api/recurring").json()
                    if i["label"] == "Telekom")["next_due"] == "2026-07-05"
    finally:
        event.remove(app.state.engine, "before_cursor_execute", note)
    assert "SELECT" in statements
    assert not {"INSERT", "UPDATE", "DELETE"} & set(statements)
    telekom = db.scalar(select(RecurringPayment).where(RecurringPayment.label == "Telekom"))
    assert telekom.next_due == date(2026, 6, 5)

    assert catch_up(db, TODAY) == 1  # as at start-up
    db.commit()
    db.refresh(telekom)
    assert telekom.next_due == date(2026, 7, 5)
    assert catch_up(db, TODAY) == 0


def test_booking_years_are_those_with_bookings_and_the_current_one(logged_in, db, data):
    assert get(logged_in, "years") == [2026]
    seed_transaction(db, data["giro"].id, date(2019, 12, 31), "-1.00", counterparty="Alt")
    seed_transaction(db, data["spar"].id, date(2023, 1, 1), "1.00", counterparty="Neu")
    assert get(logged_in, "years") == [2019, 2023, 2026]  # no years in between without bookings


def test_monthly_summary_has_twelve_months(logged_in, data):
    rows = get(logged_in, "monthly-summary", year=2026, scope="business")
    assert [r["month"] for r in rows] == [f"2026-{m:02d}" for m in range(1, 13)]
    assert {r["month"]: (r["income"], r["expense"]) for r in rows if r["income"] or r["expense"]} == {
        "2026-04": (0.0, -310.0), "2026-05": (0.0, -19.99), "2026-06": (3000.0, -1325.5)}


def test_year_matrix_cells(logged_in, data):
    matrix = get(logged_in, "year-matrix", year=2026, direction="out")
    assert matrix["year"] == 2026 and matrix["direction"] == "out"
    assert [(r["name"], r["months"], r["total"]) for r in matrix["categories"]] == [
        ("Miete Geschäftsräume", {"06": 1200.0}, 1200.0),
        ("Nicht kontiert", {"04": 310.0, "05": 19.99, "06": 45.5}, 375.49),
        ("Sonstige Ausgaben", {"06": 100.0}, 100.0),
        ("Bürobedarf", {"06": 80.0}, 80.0),
        ("Lebensmittel", {"06": 60.0}, 60.0),
    ]
    incoming = get(logged_in, "year-matrix", year=2026, direction="in", scope="private")["categories"]
    assert [(r["name"], r["months"]) for r in incoming] == [("Gehalt", {"06": 2500.0})]
    assert get(logged_in, "year-matrix", year=2025, direction="out")["categories"] == []


def test_category_breakdown_of_the_last_90_days(logged_in, data):
    rows = get(logged_in, "category-breakdown", direction="out", scope="business")
    assert [(r["name"], r["total"], r["count"]) for r in rows] == [
        ("Miete Geschäftsräume", 1200.0, 1), ("Bürobedarf", 80.0, 1), ("Nicht kontiert", 75.49, 3)]
    assert rows[0]["color"] and rows[2]["color"] is None


def test_balance_history_ends_at_todays_balance(logged_in, data):
    points = get(logged_in, "balance-history", days=20)
    assert len(points) == 20 and points[0]["date"] == "2026-06-11" and points[-1]["date"] == "2026-06-30"
    balances = {p["date"]: p["balance"] for p in points}
    # Giro and Spar only (Depot is kept out of the total); the internal transfer nets to zero
    assert [balances[d] for d in ("2026-06-11", "2026-06-12", "2026-06-19", "2026-06-20", "2026-06-24",
                                  "2026-06-25", "2026-06-30")] == [4640.0, 4560.0, 4560.0, 4500.0, 4500.0,
                                                                   7000.0, 7000.0]
    # one account chosen: its own history, the transfer included
    spar = get(logged_in, "balance-history", days=20, account_ids=[data["spar"].id])
    assert [spar[0]["balance"], spar[3]["balance"], spar[4]["balance"], spar[-1]["balance"]] == [
        -940.0, -940.0, -440.0, 2000.0]
    # every account chosen, Depot too (its 10000.00 unchanged within the days)
    every = get(logged_in, "balance-history", days=20, account_ids=[data[a].id for a in ("giro", "spar", "depot")])
    assert [p["balance"] - 10000 for p in every] == [p["balance"] for p in points]


@pytest.mark.parametrize("path, params", [
    ("cashflow-by-kind", {"days": 0}),
    ("cashflow-by-kind", {"scope": "firma"}),
    ("year-matrix", {"direction": "beides"}),
    ("monthly-summary", {"year": 10000}),
    ("balance-history", {"days": 99999}),
])
def test_bad_parameters_are_refused_in_german(logged_in, path, params):
    response = logged_in.get(f"/api/reports/{path}", params=params)
    assert response.status_code == 422
    assert response.json()["detail"][0]["msg"].split()[0] in ("Wert", "Ungültiger")


def test_fixed_mark_of_categories(logged_in, data):
    listed = {c["name"]: c for c in logged_in.get("/api/categories").json()}
    assert [name for name, c in listed.items() if c["fixed"]] == [
        "Löhne und Gehälter", "Miete Geschäftsräume", "Strom, Gas, Wasser", "Versicherungen (betrieblich)",
        "Beiträge und Gebühren", "Software und Wartung", "Telefon und Internet", "Buchführungskosten",
        "Kontoführung und Bankgebühren", "Miete und Nebenkosten", "Versicherungen", "Abos und Medien"]
    office = listed["Bürobedarf"]
    body = {k: office[k] for k in ("name", "direction", "scope", "color")}
    assert logged_in.put(f"/api/categories/{office['id']}", json=body).json()["fixed"] is False  # unsent: kept
    assert logged_in.put(f"/api/categories/{office['id']}", json={**body, "fixed": True}).json()["fixed"] is True
    # the 80.00 at the Baumarkt is now a fixed cost
    assert get(logged_in, "cashflow-by-kind", scope="business", days=90) == [
        {"kind": "income", "total": 3000.0}, {"kind": "fixed", "total": 1325.5}, {"kind": "variable", "total": 29.99}]


def test_upgrade_marks_the_fixed_costs_of_an_existing_installation(tmp_path):
    from alembic import command
    from alembic.config import Config
    from sqlalchemy import create_engine, text

    from app.core.migrate import MIGRATIONS_DIR

    engine = create_engine(f"sqlite:///{tmp_path / 'old.db'}")
    config = Config()
    config.set_main_option("script_location", str(MIGRATIONS_DIR))

    def upgrade(target):
        with engine.begin() as connection:
            config.attributes["connection"] = connection
            command.upgrade(config, target)

    upgrade("0003_rules")
    with engine.begin() as connection:
        connection.execute(text("INSERT INTO categories (name, direction, scope, sort_order) VALUES "
                                "('Miete und Nebenkosten', 'out', 'private', 0), ('Lebensmittel', 'out', 'private', 1),"
                                " ('Versicherungen', 'in', 'private', 2)"))
        connection.execute(text("INSERT INTO bank_connections (name, kind, sort_order, created_at) "
                                "VALUES ('B', 'fints', 0, '2026-01-01')"))
        connection.execute(text("INSERT INTO accounts (bank_id, iban, label, currency, balance, include_in_total, "
                                "auto_sync, scope, sort_order, created_at) VALUES (1, 'DE1', 'G', 'EUR', 0, 1, 1, "
                                "'business', 0, '2026-01-01')"))
    upgrade("0004_reports")
    with engine.connect() as connection:
        assert connection.execute(text("SELECT name, fixed FROM categories ORDER BY sort_order")).all() == [
            ("Miete und Nebenkosten", 1), ("Lebensmittel", 0), ("Versicherungen", 0)]  # an income keeps no mark
        assert connection.execute(text("SELECT datev_account FROM accounts")).scalar() == "1200"
