"""The accounts of a FinTS connection and their balances.

Accounts come from the SEPA account list (HKSPA) and, where the bank has none
or refuses it, from the user parameters; balances never fail: an account the
bank gives no balance for is left out.
"""

from __future__ import annotations

import logging
from dataclasses import replace
from decimal import Decimal
from typing import TYPE_CHECKING

from app.banking.connector import Balance, BankAccount, BankError
from app.banking.fints import library
from app.banking.fints.account_list import from_hispa, from_upd
from app.banking.fints.operation import Body, segment_refusal
from app.core.money import german_amount

if TYPE_CHECKING:
    from app.banking.fints.dialog import FintsDialog

logger = logging.getLogger(__name__)


def accounts(session: FintsDialog) -> Body:
    from fints.segments.accounts import HKSPA1

    blz = (session.connection.blz or "").strip()
    found = None
    if not session.offers("HISPAS"):
        session.protocol.add("Kontenliste", "Die Bank bietet keinen SEPA-Kontenabruf (HKSPA); "
                                            "die Konten stammen aus den Nutzerparametern.")
    else:
        seg = HKSPA1()
        try:
            msg = yield from session.order([seg], seg)
        except BankError as exc:
            if not segment_refusal(exc):
                raise
            session.protocol.add("Kontenliste", f"Kontenabruf abgelehnt ({exc.message_de}); "
                                                "die Konten stammen aus den Nutzerparametern.")
        else:
            found = from_hispa(list(msg.find_segments("HISPA")), blz)
            if not found.accounts and not found.skipped:
                found = None
                session.protocol.add("Kontenliste", "Die Bank hat keine SEPA-Konten gemeldet; "
                                                    "die Konten stammen aus den Nutzerparametern.")
    if found is None:
        found = from_upd(list(session.client.upd.find_segments("HIUPD")), blz)
    for line in found.skipped:
        session.protocol.add("⚠ Konto übersprungen", line)
    result = [_with_upd_details(session, a) for a in found.accounts]
    session.protocol.add("Konten abgerufen", "\n".join(f"{a.iban} {a.product_name or ''}".strip()
                                                       for a in result) or "keine SEPA-Konten")
    return result


def _with_upd_details(session: FintsDialog, account: BankAccount) -> BankAccount:
    """Owner, product and currency from the UPD where HISPA does not carry them."""
    try:
        upd = session.upd_for(account.iban, account.account_number)
    except Exception:  # an unparsable HIUPD has none of the fields
        upd = None
    if upd is None or account.product_name:
        return account
    owner = " ".join(x for x in (getattr(upd, "name_account_owner_1", None),
                                 getattr(upd, "name_account_owner_2", None)) if x) or None
    return replace(account, owner_name=owner, currency=getattr(upd, "account_currency", None) or "EUR",
                   product_name=getattr(upd, "account_product_name", None))


def balances(session: FintsDialog, wanted: list[BankAccount]) -> Body:
    from fints.segments.saldo import HKSAL5, HKSAL6, HKSAL7

    hksal = library.highest_supported(session.client, HKSAL5, HKSAL6, HKSAL7)
    if hksal is None:
        session.protocol.add("Saldo", "Die Bank bietet keinen Saldenabruf (HKSAL) in einer lesbaren Version an.")
        return []
    out: list[Balance] = []
    for account in wanted:
        seg = hksal(account=library.account_of(hksal, session.sepa(account)), all_accounts=False)
        try:
            msg = yield from session.order([seg], seg)
        except BankError as exc:
            if not segment_refusal(exc):
                raise
            session.protocol.add("Saldo", f"{account.iban}: Saldenabruf abgelehnt ({exc.message_de}).")
            continue
        balance = _balance_of(account, msg.find_segment_first("HISAL"))
        if balance is None:
            session.protocol.add("Saldo", f"{account.iban}: Die Bank hat keinen Saldo geliefert.")
            continue
        out.append(balance)
        session.protocol.add("Saldo", f"{account.iban}: {german_amount(balance.amount)} {balance.currency} "
                                      f"am {balance.date.strftime('%d.%m.%Y')}")
    return out


def _balance_of(account: BankAccount, hisal) -> Balance | None:
    """The balance of one HISAL, or None when it carries no usable booked balance."""
    if hisal is None:
        return None
    try:
        booked = hisal.balance_booked
        signed = _signed(booked)
        if signed is None or booked.date is None:
            return None
        available = getattr(hisal, "available_amount", None)
        return Balance(
            iban=account.iban, amount=signed, currency=hisal.currency or "EUR", date=booked.date,
            available=_money(available) if available is not None and available.amount is not None else None,
            pending=_signed(getattr(hisal, "balance_pending", None)))
    except Exception:  # a HISAL the library could only read as a generic segment
        logger.warning("HISAL for an account not readable", exc_info=True)
        return None


def _signed(balance) -> Decimal | None:
    if balance is None or balance.credit_debit is None or balance.amount is None:
        return None
    return (-1 if str(balance.credit_debit.value) == "D" else 1) * _money(balance.amount)


def _money(value) -> Decimal:
    """Amounts arrive as plain values (Balance1) or as amount groups (Balance2, Amount1)."""
    if hasattr(value, "amount"):
        value = value.amount
    return Decimal(str(value)).quantize(Decimal("0.01"))
