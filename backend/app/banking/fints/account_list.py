"""The bank's list of accounts, read tolerantly.

A bank is the authority on its own accounts: an IBAN is taken as the bank
writes it (upper case, no blanks), whether or not its check digits add up.
What cannot be used at all (no IBAN, or one too long to be an IBAN) is left
out with a line that names the entry. Entries come from HISPA (the answer to
HKSPA) or, for banks without HKSPA, from the user parameter data (HIUPD).
python-fints returns a segment it cannot parse (e.g. an account number longer
than the standard allows) as a generic segment; its raw elements are read here
by position.
"""

from __future__ import annotations

import logging
from dataclasses import dataclass

from app.banking.connector import BankAccount

logger = logging.getLogger(__name__)

IBAN_MAX = 34
_NUMBER_MAX = 30  # Konto-/Depotnummer (FinTS type id)


@dataclass(frozen=True)
class AccountList:
    accounts: list[BankAccount]
    skipped: list[str]  # one German line per entry left out


def _text(value) -> str:
    value = getattr(value, "value", value)
    return "" if value is None else str(value).strip()


def _compact(value) -> str:
    return "".join(_text(value).split()).upper()


def _at(values, index: int):
    return values[index] if isinstance(values, (list, tuple)) and len(values) > index else None


def _number(value) -> str | None:
    """An account number that can be sent back to the bank, or None."""
    text = _text(value)
    if not text:
        return None
    if len(text) > _NUMBER_MAX:
        logger.debug("bank account number of %d characters not used", len(text))
        return None
    return text


def _entry(iban_raw, bic, number, sub, blz, default_blz: str, *, sepa: bool = True, **extra) -> BankAccount | str:
    """A BankAccount, or the German reason why the entry cannot be used."""
    iban = _compact(iban_raw)
    name = iban or _text(number) or "ohne Kennung"
    if not sepa and not iban:
        return f"Konto {name[:40]} übersprungen: kein SEPA-Konto (keine IBAN)."
    if not iban:
        return f"Konto {name[:40]} übersprungen: die Bank hat keine IBAN geliefert."
    if len(iban) > IBAN_MAX:
        return f"Konto {iban[:40]}… übersprungen: die Kennung ist länger als eine IBAN sein kann ({len(iban)} Zeichen)."
    return BankAccount(iban=iban, bic=_compact(bic) or None, account_number=_number(number),
                       subaccount=_number(sub), blz=_text(blz) or default_blz, **extra)


def from_hispa(segments, default_blz: str) -> AccountList:
    accounts: list[BankAccount] = []
    skipped: list[str] = []
    for seg in segments:
        if hasattr(seg, "accounts"):
            rows = [(a.is_sepa, a.iban, a.bic, a.account_number, a.subaccount_number,
                     a.bank_identifier.bank_code if a.bank_identifier else None) for a in (seg.accounts or [])]
        else:  # not parsable as HISPA: its account groups by position (J:IBAN:BIC:number:sub:280:BLZ)
            logger.debug("HISPA not parsable as such; reading %d raw elements",
                         len(getattr(seg, "_additional_data", None) or []))
            rows = []
            for group in getattr(seg, "_additional_data", None) or []:
                if not isinstance(group, (list, tuple)):
                    group = [group]
                rows.append((_text(_at(group, 0)) != "N", _at(group, 1), _at(group, 2), _at(group, 3),
                             _at(group, 4), _at(group, 6)))
        for is_sepa, iban, bic, number, sub, blz in rows:
            item = _entry(iban, bic, number, sub, blz, default_blz, sepa=is_sepa is not False)
            (skipped if isinstance(item, str) else accounts).append(item)
    return AccountList(_unique(accounts), skipped)


def from_upd(segments, default_blz: str) -> AccountList:
    accounts: list[BankAccount] = []
    skipped: list[str] = []
    for seg in segments:
        if hasattr(seg, "iban"):
            info = getattr(seg, "account_information", None)
            number = getattr(info, "account_number", None) if info is not None else None
            sub = getattr(info, "subaccount_number", None) if info is not None else None
            blz = getattr(getattr(info, "bank_identifier", None), "bank_code", None) if info is not None else None
            iban, currency = seg.iban, getattr(seg, "account_currency", None)
            owners = (getattr(seg, "name_account_owner_1", None), getattr(seg, "name_account_owner_2", None))
            product = getattr(seg, "account_product_name", None)
        else:  # HIUPD by position: account group, IBAN, customer, type, currency, owner 1, owner 2, product
            raw = list(getattr(seg, "_additional_data", None) or [])
            group = _at(raw, 0) if isinstance(_at(raw, 0), (list, tuple)) else [_at(raw, 0)]
            number, sub, blz = _at(group, 0), _at(group, 1), _at(group, 3)
            iban, currency = _at(raw, 1), _at(raw, 4)
            owners, product = (_at(raw, 5), _at(raw, 6)), _at(raw, 7)
        owner = " ".join(_text(o) for o in owners if _text(o)) or None
        item = _entry(iban, None, number, sub, blz, default_blz, currency=(_text(currency) or "EUR")[:3],
                      owner_name=owner, product_name=_text(product) or None)
        (skipped if isinstance(item, str) else accounts).append(item)
    return AccountList(_unique(accounts), skipped)


def _unique(accounts: list[BankAccount]) -> list[BankAccount]:
    seen: set[str] = set()
    out = []
    for account in accounts:
        if account.iban not in seen:
            seen.add(account.iban)
            out.append(account)
    return out
