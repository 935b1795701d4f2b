"""FinTS 3.0 PIN/TAN connector: the bank operations of one job over one FinTS
dialog.

Each operation runs as a resumable step machine (`operation`) over a body
from the module of its concern: login and TANs (`dialog`), accounts and
balances (`accounts`), bookings (`bookings`), electronic statements
(`e_statements`), transfers and payee verification (`payments`), standing
orders (`standing_orders`).

Tolerance: what the bank reports about itself is read as it comes. A refusal
of one segment ends only that operation; balances never fail (an account
without HISAL is left out), accounts come from the UPD when the bank has no
HKSPA, statements fall back to MT940, and the bank's 3xxx notes are collected
in `hints`.
"""

from __future__ import annotations

from datetime import date

from app.banking.connector import BankAccount, BankOperation, StandingOrder, TransferOrder
from app.banking.fints import accounts, bookings, e_statements, payments, standing_orders
from app.banking.fints.dialog import FintsDialog
from app.banking.fints.operation import FintsOperation


class FintsConnector(FintsDialog):
    def open_session(self) -> BankOperation:
        return FintsOperation(self, "Anmeldung", self.login)

    def accounts(self) -> BankOperation:
        return FintsOperation(self, "Kontenabruf", lambda: accounts.accounts(self))

    def balances(self, wanted: list[BankAccount]) -> BankOperation:
        return FintsOperation(self, "Saldenabruf", lambda: accounts.balances(self, wanted))

    def bookings(self, account: BankAccount, date_from: date, date_to: date) -> BankOperation:
        return FintsOperation(self, "Buchungsabruf", lambda: bookings.bookings(self, account, date_from, date_to))

    def electronic_statements(self, account: BankAccount, have: set[tuple[str, int, int]]) -> BankOperation:
        return FintsOperation(self, "Kontoauszugsabruf", lambda: e_statements.fetch(self, account, have))

    def acknowledge_statements(self, receipt_codes: list[bytes]) -> BankOperation:
        return FintsOperation(self, "Empfangsquittung", lambda: e_statements.acknowledge(self, receipt_codes))

    def transfer(self, order: TransferOrder) -> BankOperation:
        return FintsOperation(self, "Überweisung", lambda: payments.transfer(self, order))

    def standing_orders(self, account: BankAccount) -> BankOperation:
        return FintsOperation(self, "Dauerauftragsabruf", lambda: standing_orders.standing_orders(self, account))

    def create_standing_order(self, order: StandingOrder) -> BankOperation:
        return FintsOperation(self, "Dauerauftrag anlegen", lambda: standing_orders.change(self, "create", order))

    def change_standing_order(self, order: StandingOrder) -> BankOperation:
        return FintsOperation(self, "Dauerauftrag ändern", lambda: standing_orders.change(self, "change", order))

    def delete_standing_order(self, order: StandingOrder) -> BankOperation:
        return FintsOperation(self, "Dauerauftrag löschen", lambda: standing_orders.change(self, "delete", order))
