"""Checks of a transfer order before it goes to the bank: IBAN, name, purpose,
amount and execution date, each refusal as a German sentence."""

from __future__ import annotations

from dataclasses import dataclass, field
from datetime import date, timedelta
from decimal import Decimal

from app.core.amount_input import read_amount
from app.core.iban import compact_iban

MAX_NAME = 70
MAX_PURPOSE = 140
# The form's date picker offers up to a year ahead; banks accept dated transfers
# up to about that far (their parameters say 360 to 365 days).
MAX_LEAD_DAYS = 364
# The largest amount a SEPA credit transfer can carry (pain.001: 999 999 999,99).
MAX_AMOUNT = Decimal("999999999.99")

# Latin characters of the SEPA rulebook plus what German banks accept in
# addition (umlauts, ß, &, *, $, %).
_SEPA_CHARS = frozenset(
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/-?:().,'+ "
    "ÄÖÜäöüß&*$%"
)


def display_iban(compact: str) -> str:
    """Blocks of four, no trailing blank."""
    return " ".join(compact[i:i + 4] for i in range(0, len(compact), 4))


def parse_amount(value: str | int | float | Decimal | None) -> Decimal:
    """A positive payment amount read the German way (app.core.amount_input).
    Raises ValueError with the German reason."""
    amount = read_amount(value)
    if amount <= 0:
        raise ValueError("Betrag muss größer als 0 sein")
    if amount > MAX_AMOUNT:
        raise ValueError("Betrag ist zu groß (höchstens 999.999.999,99 EUR)")
    return amount


def iban_error(compact: str, label: str = "IBAN") -> str | None:
    """The German reason an IBAN is refused, or None when it may be used for SEPA."""
    if not compact:
        return f"{label} fehlt"
    # schwifty loads its bank registry on import: only when an IBAN is checked
    from schwifty import IBAN
    from schwifty.exceptions import (InvalidBBANChecksum, InvalidChecksumDigits, InvalidCountryCode, InvalidLength,
                                     InvalidStructure, SchwiftyException)

    try:
        iban = IBAN(compact)
    except InvalidCountryCode:
        return f"{label} ungültig: unbekanntes Länderkennzeichen „{compact[:2]}“"
    except InvalidChecksumDigits:
        return f"{label} ungültig: Prüfziffer stimmt nicht (Tippfehler?)"
    except InvalidLength:
        return f"{label} ungültig: falsche Länge für {compact[:2]}"
    except InvalidBBANChecksum:
        return f"{label} ungültig: Kontonummer passt nicht zur Prüfziffer der Bank"
    except InvalidStructure:
        return f"{label} ungültig: Aufbau passt nicht zum Land {compact[:2]}"
    except (SchwiftyException, ValueError):
        return f"{label} ungültig"
    if not iban.in_sepa_zone:
        return f"{label} liegt außerhalb des SEPA-Raums – solche Überweisungen sind hier nicht möglich"
    return None


def bic_for(compact: str) -> str | None:
    """The BIC that schwifty's bank registry knows for the IBAN, else None
    (the order then goes out IBAN-only, which SEPA allows)."""
    from schwifty import IBAN
    from schwifty.exceptions import SchwiftyException

    try:
        bic = IBAN(compact).bic
    except (SchwiftyException, ValueError):
        return None
    return str(bic) if bic else None


def foreign_chars(text: str) -> str:
    """The characters of `text` outside the SEPA set, each once, in order."""
    return "".join(dict.fromkeys(ch for ch in text if ch not in _SEPA_CHARS))


def text_errors(text: str, label: str, *, required: bool, limit: int) -> list[str]:
    if required and not text:
        return [f"{label} fehlt"]
    errors = []
    if len(text) > limit:
        errors.append(f"{label} ist zu lang ({len(text)} Zeichen, höchstens {limit})")
    bad = foreign_chars(text)
    if bad:
        errors.append(f"{label} enthält Zeichen, die im SEPA-Zahlungsverkehr nicht erlaubt sind: {bad[:10]}")
    return errors


@dataclass
class CheckedOrder:
    """The order after the checks; fields are None where a check failed."""

    errors: list[str] = field(default_factory=list)
    iban: str = ""
    iban_formatted: str = ""
    name: str = ""
    purpose: str = ""
    amount: Decimal | None = None
    scheduled_date: date | None = None

    @property
    def valid(self) -> bool:
        return not self.errors


def check_order(recipient_iban: str, recipient_name: str, amount, purpose: str | None,
                scheduled_date: date | None, today: date, debtor_iban: str | None = None) -> CheckedOrder:
    result = CheckedOrder()
    result.iban = compact_iban(recipient_iban or "")
    problem = iban_error(result.iban, "Empfänger-IBAN")
    if problem:
        result.errors.append(problem)
    else:
        result.iban_formatted = display_iban(result.iban)
        if debtor_iban and compact_iban(debtor_iban) == result.iban:
            result.errors.append("Empfänger-IBAN ist das Konto, von dem überwiesen wird")

    result.name = " ".join((recipient_name or "").split())
    result.errors += text_errors(result.name, "Empfänger-Name", required=True, limit=MAX_NAME)
    result.purpose = " ".join((purpose or "").split())
    result.errors += text_errors(result.purpose, "Verwendungszweck", required=False, limit=MAX_PURPOSE)

    try:
        result.amount = parse_amount(amount)
    except ValueError as exc:
        result.errors.append(str(exc))

    if scheduled_date is not None:
        if scheduled_date <= today:
            result.errors.append("Ausführungsdatum muss frühestens morgen sein (leer lassen = sofort)")
        elif scheduled_date > today + timedelta(days=MAX_LEAD_DAYS):
            result.errors.append(f"Ausführungsdatum liegt zu weit in der Zukunft (höchstens {MAX_LEAD_DAYS} Tage)")
        else:
            result.scheduled_date = scheduled_date
    return result
