"""The test bank's electronic statements (switched on with `Behaviour.e_statements`).

Each account has one statement per month for the last three full months, number
= month, in two forms: a PDF (HKEKP) and a camt.053 file (HKEKA, the format the
bank announces). The overview (HKKAU) lists them with their receipt state; a PDF
is handed out with a receipt code, which the customer acknowledges with HKQTG.
What was fetched and acknowledged is kept in `statement_fetches` and `receipts`,
so tests can see that nothing is fetched or acknowledged twice.
"""

from __future__ import annotations

import io
from dataclasses import dataclass
from datetime import date, timedelta

import app.banking.fints.e_statements  # noqa: F401 - lets the parser read the statement segments

MONTHS_OFFERED = 3


@dataclass(frozen=True)
class OfferedStatement:
    iban: str
    year: int
    number: int
    period_from: date
    period_to: date

    @property
    def created(self) -> date:
        return self.period_to + timedelta(days=1)

    @property
    def receipt_code(self) -> bytes:
        return f"QT-{self.iban[-6:]}-{self.year}-{self.number:03d}".encode()


class StatementDesk:
    """Part of `Bank`: the statement orders. Uses the bank's lock, accounts and bookings."""

    def reset_statements(self) -> None:
        self.statement_fetches: list[tuple[str, str, int, int]] = []  # iban, pdf|camt, year, number
        self.receipts: list[bytes] = []  # acknowledged receipt codes, in order

    def offered_statements(self, acc) -> list[OfferedStatement]:
        first_of_month = self.today().replace(day=1)
        out = []
        for _ in range(MONTHS_OFFERED):
            last = first_of_month - timedelta(days=1)
            first_of_month = last.replace(day=1)
            out.append(OfferedStatement(acc.iban, last.year, last.month, first_of_month, last))
        return out

    # --- parameter and user data -------------------------------------------------------------

    def statement_parameters(self) -> list:
        from app.demo_bank.bank import Seg

        return [Seg("HIKAUS", 2, None, "1", "1", "0", ["N"]),
                Seg("HIEKPS", 1, None, "1", "1", "0", ["J", "J", "N"]),
                Seg("HIEKAS", 5, None, "1", "1", "0", ["J", "N", "N"]),
                Seg("HIQTGS", 1, None, "1", "1", "0")]

    STATEMENT_ORDERS = ("HKKAU", "HKEKP", "HKEKA", "HKQTG")

    # --- orders -------------------------------------------------------------------------------------

    def _statement_account(self, seg):
        account = getattr(seg, "account", None)
        return self._account(getattr(account, "iban", None), getattr(account, "account_number", None))

    def _do_HKKAU(self, seg, ref, _):
        from app.demo_bank.bank import Seg, reply

        acc = self._statement_account(seg)
        if acc is None:
            return [reply("HIRMS", ref, ("9210", "Konto unbekannt."))]
        out = []
        for s in self.offered_statements(acc):
            state = "1" if s.receipt_code in self.receipts else "2"
            out.append(Seg("HIKAU", 2, ref, str(s.number), state, "J", str(s.year), f"{s.created:%Y%m%d}"))
        return out + [reply("HIRMS", ref, ("0020", "Auftrag ausgeführt."))]

    def _wanted(self, seg, acc) -> list[OfferedStatement] | None:
        offered = self.offered_statements(acc)
        number, year = getattr(seg, "statement_number", None), getattr(seg, "statement_year", None)
        if number is None:
            return offered
        found = [s for s in offered if s.number == int(number) and (year is None or s.year == int(year))]
        return found or None

    def _do_HKEKP(self, seg, ref, _):
        from app.demo_bank.bank import BIC, Seg, binary, reply

        acc = self._statement_account(seg)
        wanted = self._wanted(seg, acc) if acc is not None else None
        if not wanted:
            return [reply("HIRMS", ref, ("9210", "Konto oder Kontoauszug unbekannt."))]
        if getattr(seg, "statement_number", None) is None:  # without a number: the ones not fetched yet
            wanted = [s for s in wanted if (acc.iban, "pdf", s.year, s.number) not in self.statement_fetches]
        out = []
        for s in wanted:
            self.statement_fetches.append((acc.iban, "pdf", s.year, s.number))
            pdf = statement_pdf(acc, s, self._statement_rows_of(acc, s))
            out.append(Seg("HIEKP", 1, ref, [f"{s.period_from:%Y%m%d}", f"{s.period_to:%Y%m%d}"],
                           f"{s.created:%Y%m%d}", str(s.year), str(s.number), binary(pdf), None, None, None,
                           acc.iban, BIC, acc.name, None, None, binary(s.receipt_code)))
        codes = [("0020", "Auftrag ausgeführt.")] if out else [("3010", "Keine neuen Kontoauszüge vorhanden.")]
        return out + [reply("HIRMS", ref, *codes)]

    def _do_HKEKA(self, seg, ref, _):
        from app.demo_bank.bank import BIC, Seg, binary, reply

        acc = self._statement_account(seg)
        wanted = self._wanted(seg, acc) if acc is not None else None
        if not wanted:
            return [reply("HIRMS", ref, ("9210", "Konto oder Kontoauszug unbekannt."))]
        out = []
        for s in wanted:
            self.statement_fetches.append((acc.iban, "camt", s.year, s.number))
            xml = camt053(acc, s, self._statement_rows_of(acc, s))
            out.append(Seg("HIEKA", seg.header.version, ref, None,
                           [f"{s.period_from:%Y%m%d}", f"{s.period_to:%Y%m%d}"], f"{s.created:%Y%m%d}",
                           str(s.year), str(s.number), binary(xml), None, None, None, acc.iban, BIC, acc.name))
        return out + [reply("HIRMS", ref, ("0020", "Auftrag ausgeführt."))]

    def _do_HKQTG(self, seg, ref, _):
        from app.demo_bank.bank import reply

        code = bytes(seg.receipt_code or b"")
        known = {s.receipt_code for acc in self.accounts for s in self.offered_statements(acc)}
        if code not in known:
            return [reply("HIRMS", ref, ("9210", "Quittungscode unbekannt."))]
        if code in self.receipts:
            return [reply("HIRMS", ref, ("3900", "Empfang war bereits quittiert."))]
        self.receipts.append(code)
        return [reply("HIRMS", ref, ("0020", "Empfang quittiert."))]

    def _statement_rows_of(self, acc, s: OfferedStatement) -> list[dict]:
        return [r for r in self.bookings_of(acc.iban) if s.period_from <= r["date"] <= s.period_to]


# --- documents -----------------------------------------------------------------------------------------

def statement_pdf(acc, s: OfferedStatement, rows: list[dict]) -> bytes:
    from reportlab.lib.pagesizes import A4
    from reportlab.pdfgen import canvas

    out = io.BytesIO()
    pdf = canvas.Canvas(out, pagesize=A4, invariant=1)
    pdf.setTitle(f"Kontoauszug {s.number}/{s.year}")
    y = A4[1] - 60
    pdf.setFont("Helvetica-Bold", 14)
    pdf.drawString(50, y, f"Zentavo Testbank - Kontoauszug Nr. {s.number}/{s.year}")
    pdf.setFont("Helvetica", 10)
    y -= 20
    pdf.drawString(50, y, f"{acc.name}, {acc.product}, IBAN {acc.iban}")
    y -= 14
    pdf.drawString(50, y, f"Zeitraum {s.period_from:%d.%m.%Y} bis {s.period_to:%d.%m.%Y}")
    y -= 24
    for r in rows:
        if y < 60:
            pdf.showPage()
            pdf.setFont("Helvetica", 10)
            y = A4[1] - 60
        amount = f"{r['amount']:.2f}".replace(".", ",")
        pdf.drawString(50, y, f"{r['date']:%d.%m.%Y}  {r['name'][:40]}")
        pdf.drawRightString(540, y, f"{amount} EUR")
        y -= 14
    pdf.showPage()
    pdf.save()
    return out.getvalue()


def camt053(acc, s: OfferedStatement, rows: list[dict]) -> bytes:
    from app.demo_bank.bank import _x

    entries = "".join(
        f"<Ntry><Amt Ccy=\"EUR\">{abs(r['amount']):.2f}</Amt><CdtDbtInd>{'CRDT' if r['amount'] > 0 else 'DBIT'}"
        f"</CdtDbtInd><Sts><Cd>BOOK</Cd></Sts><BookgDt><Dt>{r['date']:%Y-%m-%d}</Dt></BookgDt>"
        f"<ValDt><Dt>{r['date']:%Y-%m-%d}</Dt></ValDt><AcctSvcrRef>{r['ref']}</AcctSvcrRef>"
        f"<NtryDtls><TxDtls><RmtInf><Ustrd>{_x(r['purpose'])}</Ustrd></RmtInf></TxDtls></NtryDtls></Ntry>"
        for r in rows)
    return (f"<?xml version=\"1.0\" encoding=\"UTF-8\"?><Document xmlns=\"urn:iso:std:iso:20022:tech:xsd:"
            f"camt.053.001.08\"><BkToCstmrStmt><GrpHdr><MsgId>TB-{acc.number}-{s.year}-{s.number}</MsgId>"
            f"<CreDtTm>{s.created:%Y-%m-%d}T06:00:00</CreDtTm></GrpHdr><Stmt><Id>{s.year}-{s.number:03d}</Id>"
            f"<ElctrncSeqNb>{s.number}</ElctrncSeqNb><FrToDt><FrDtTm>{s.period_from:%Y-%m-%d}T00:00:00</FrDtTm>"
            f"<ToDtTm>{s.period_to:%Y-%m-%d}T23:59:59</ToDtTm></FrToDt><Acct><Id><IBAN>{acc.iban}</IBAN></Id>"
            f"<Ccy>EUR</Ccy></Acct>{entries}</Stmt></BkToCstmrStmt></Document>").encode("utf-8")
