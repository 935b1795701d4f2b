"""CAMT parser: small hand-written statements, hostile input, and the corpus of
real-world files that lives beside the repository in shared/fixtures/camt."""

import re
from datetime import date
from decimal import Decimal
from pathlib import Path
from xml.sax.saxutils import escape

import pytest

from app.camt.parser import MAX_CAMT_BYTES, CamtError, parse_camt, statements_of


def camt_entry(amount: str, booked: str = "2024-03-01", *, counterparty=None, iban=None, purpose=None,
               ref=None, e2e=None, mandate=None, value=None, status="BOOK") -> dict:
    return dict(amount=amount, booked=booked, counterparty=counterparty, iban=iban, purpose=purpose,
                ref=ref, e2e=e2e, mandate=mandate, value=value or booked, status=status)


def camt_document(statements: list[dict], version: str = "08") -> bytes:
    """A camt.053 document; each statement: iban, entries, optional opening and
    closing as (amount, date). Party names follow the layout of the version."""
    new_layout = int(version) >= 8

    def party(role: str, name: str | None, iban: str | None) -> str:
        out = ""
        if name:
            nm = f"<Nm>{escape(name)}</Nm>"
            out += f"<{role}>{'<Pty>' + nm + '</Pty>' if new_layout else nm}</{role}>"
        if iban:
            out += f"<{role}Acct><Id><IBAN>{iban}</IBAN></Id></{role}Acct>"
        return out

    def balance(code: str, amount: str, when: str) -> str:
        sign = "DBIT" if amount.startswith("-") else "CRDT"
        return (f"<Bal><Tp><CdOrPrtry><Cd>{code}</Cd></CdOrPrtry></Tp><Amt Ccy=\"EUR\">{amount.lstrip('-')}</Amt>"
                f"<CdtDbtInd>{sign}</CdtDbtInd><Dt><Dt>{when}</Dt></Dt></Bal>")

    body = ""
    for n, st in enumerate(statements):
        xml = f"<Stmt><Id>S{n}</Id><Acct><Id><IBAN>{st['iban']}</IBAN></Id><Ccy>EUR</Ccy></Acct>"
        if st.get("opening"):
            xml += balance("OPBD", *st["opening"])
        if st.get("closing"):
            xml += balance("CLBD", *st["closing"])
        for e in st.get("entries", []):
            credit = not e["amount"].startswith("-")
            refs = ""
            if e["e2e"]:
                refs += f"<EndToEndId>{escape(e['e2e'])}</EndToEndId>"
            if e["mandate"]:
                refs += f"<MndtId>{escape(e['mandate'])}</MndtId>"
            role = "Dbtr" if credit else "Cdtr"
            tx = f"<TxDtls><Refs>{refs}</Refs><RltdPties>{party(role, e['counterparty'], e['iban'])}</RltdPties>"
            if e["purpose"]:
                tx += f"<RmtInf><Ustrd>{escape(e['purpose'])}</Ustrd></RmtInf>"
            tx += "</TxDtls>"
            xml += (f"<Ntry><Amt Ccy=\"EUR\">{e['amount'].lstrip('-')}</Amt>"
                    f"<CdtDbtInd>{'CRDT' if credit else 'DBIT'}</CdtDbtInd><Sts><Cd>{e['status']}</Cd></Sts>"
                    f"<BookgDt><Dt>{e['booked']}</Dt></BookgDt><ValDt><Dt>{e['value']}</Dt></ValDt>"
                    + (f"<AcctSvcrRef>{escape(e['ref'])}</AcctSvcrRef>" if e["ref"] else "")
                    + f"<NtryDtls>{tx}</NtryDtls></Ntry>")
        body += xml + "</Stmt>"
    return (f'<?xml version="1.0" encoding="UTF-8"?>\n'
            f'<Document xmlns="urn:iso:std:iso:20022:tech:xsd:camt.053.001.{version}"><BkToCstmrStmt>'
            f"<GrpHdr><MsgId>M1</MsgId><CreDtTm>2024-03-02T08:00:00+01:00</CreDtTm></GrpHdr>"
            f"{body}</BkToCstmrStmt></Document>").encode()


IBAN = "DE02120300000000202051"


@pytest.mark.parametrize("version", ["02", "08"])
def test_reads_every_field_in_old_and_new_layout(version):
    data = camt_document([{
        "iban": "de02 1203 0000 0000 2020 51", "opening": ("100.00", "2024-02-29"), "closing": ("79.50", "2024-03-01"),
        "entries": [
            camt_entry("-25.50", counterparty="Stadtwerke Köln & Co", iban="DE89370400440532013000",
                       purpose="Abschlag März", ref="BANKREF1", e2e="E2E-1", mandate="MANDAT-7", value="2024-03-02"),
            camt_entry("5.00", counterparty="Erika Muster", e2e="NOTPROVIDED"),
        ],
    }], version)
    [doc] = parse_camt(data)
    assert (doc.message, doc.version) == ("camt.053", f"001.{version}")
    [stmt] = doc.statements
    assert stmt.iban == IBAN
    assert (stmt.closing_balance, stmt.closing_date, stmt.balances_consistent) == (Decimal("79.50"), date(2024, 3, 1), True)
    debit, credit = stmt.entries
    assert (debit.amount, debit.booking_date, debit.value_date) == (Decimal("-25.50"), date(2024, 3, 1), date(2024, 3, 2))
    assert (debit.counterparty, debit.counterparty_iban, debit.purpose) == (
        "Stadtwerke Köln & Co", "DE89370400440532013000", "Abschlag März")
    assert (debit.end_to_end_id, debit.mandate_id, debit.reference) == ("E2E-1", "MANDAT-7", "BANKREF1")
    assert (credit.amount, credit.counterparty, credit.end_to_end_id) == (Decimal("5.00"), "Erika Muster", None)


def test_flags_statement_whose_bookings_miss_the_closing_balance():
    data = camt_document([{"iban": IBAN, "opening": ("100.00", "2024-02-29"), "closing": ("90.00", "2024-03-01"),
                           "entries": [camt_entry("-5.00")]}])
    [stmt] = statements_of(parse_camt(data))
    assert stmt.balances_consistent is False


def test_pending_entries_are_marked_and_left_out_of_the_balance_check():
    data = camt_document([{"iban": IBAN, "opening": ("10.00", "2024-02-29"), "closing": ("15.00", "2024-03-01"),
                           "entries": [camt_entry("5.00"), camt_entry("-3.00", status="PDNG")]}])
    [stmt] = statements_of(parse_camt(data))
    assert [e.booked for e in stmt.entries] == [True, False]
    assert stmt.balances_consistent


RETURN_DEBIT = f"""<?xml version="1.0" encoding="UTF-8"?>
<Document xmlns="urn:iso:std:iso:20022:tech:xsd:camt.053.001.02"><BkToCstmrStmt><Stmt><Id>R</Id>
<Acct><Id><IBAN>{IBAN}</IBAN></Id></Acct>
<Ntry><Amt Ccy="EUR">53.00</Amt><CdtDbtInd>DBIT</CdtDbtInd><Sts>BOOK</Sts><BookgDt><Dt>2024-03-01</Dt></BookgDt>
<NtryDtls><TxDtls><RltdPties>
<Dbtr><Nm>Sven Schuldner</Nm></Dbtr><DbtrAcct><Id><IBAN>DE44500105175407324931</IBAN></Id></DbtrAcct>
<Cdtr><Nm>Eigene Firma</Nm></Cdtr><CdtrAcct><Id><IBAN>DE89370400440532013000</IBAN></Id></CdtrAcct>
</RltdPties><RtrInf><Rsn><Cd>MD06</Cd></Rsn></RtrInf></TxDtls></NtryDtls></Ntry>
<Ntry><Amt Ccy="EUR">9.00</Amt><CdtDbtInd>DBIT</CdtDbtInd><Sts>BOOK</Sts><BookgDt><Dt>2024-03-01</Dt></BookgDt>
<NtryDtls><TxDtls><RltdPties>
<Dbtr><Nm>Kundin</Nm></Dbtr><DbtrAcct><Id><IBAN>DE44500105175407324931</IBAN></Id></DbtrAcct>
<Cdtr><Nm>Ich selbst</Nm></Cdtr><CdtrAcct><Id><IBAN>{IBAN}</IBAN></Id></CdtrAcct>
</RltdPties></TxDtls></NtryDtls></Ntry>
</Stmt></BkToCstmrStmt></Document>""".encode()


def test_counterparty_of_returns_and_of_swapped_roles_is_the_other_side():
    returned, swapped = statements_of(parse_camt(RETURN_DEBIT))[0].entries
    assert (returned.counterparty, returned.counterparty_iban) == ("Sven Schuldner", "DE44500105175407324931")
    assert (swapped.counterparty, swapped.counterparty_iban) == ("Kundin", "DE44500105175407324931")


def test_concatenated_documents_and_latin1_without_declaration():
    one = camt_document([{"iban": IBAN, "entries": [camt_entry("1.00")]}])
    two = camt_document([{"iban": IBAN, "entries": [camt_entry("2.00"), camt_entry("3.00")]}])
    assert len(statements_of(parse_camt(one + b"\n" + two))) == 2
    latin1 = (two.split(b"?>", 1)[1].decode().replace("M1", "Überweisung")).encode("latin-1")
    assert len(statements_of(parse_camt(latin1))[0].entries) == 2



_ONE_STATEMENT = camt_document([{"iban": IBAN, "entries": [
    camt_entry("-25.50", counterparty="Bäckerei Müßig", purpose="Brötchen € 3", ref="R1"),
    camt_entry("1200.00", "2024-03-02", counterparty="Firma Straße GmbH", purpose="Gehalt März")]}]).decode()


def _encoded(declared: str, codec: str, bom: bytes = b"") -> bytes:
    return bom + _ONE_STATEMENT.replace('encoding="UTF-8"', f'encoding="{declared}"').encode(codec)


@pytest.mark.parametrize("data", [
    _encoded("UTF-16", "utf-16"),                          # byte-order mark written by the codec
    _encoded("UTF-16", "utf-16-be", b"\xfe\xff"),
    _encoded("UTF-16LE", "utf-16-le"),                     # no mark: the declaration tells
    _encoded("UTF-16BE", "utf-16-be"),
    _encoded("UTF-32", "utf-32"),
    _encoded("UTF-32LE", "utf-32-le"),
    _encoded("UTF-8", "utf-8", b"\xef\xbb\xbf"),
], ids=["utf16-bom", "utf16be-bom", "utf16le", "utf16be", "utf32-bom", "utf32le", "utf8-bom"])
def test_wide_and_marked_encodings_give_the_same_bookings_as_utf8(data):
    assert statements_of(parse_camt(data)) == statements_of(parse_camt(_ONE_STATEMENT.encode()))
    assert statements_of(parse_camt(data))[0].entries[0].counterparty == "Bäckerei Müßig"


def test_broken_utf16_is_refused_as_invalid_xml():
    with pytest.raises(CamtError, match="keine gültige XML-Datei"):
        parse_camt(_encoded("UTF-16", "utf-16")[:-1])

BILLION_LAUGHS = b"""<?xml version="1.0"?>
<!DOCTYPE Document [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">
<!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;">]>
<Document xmlns="urn:iso:std:iso:20022:tech:xsd:camt.053.001.02"><BkToCstmrStmt><Stmt><Id>&c;</Id></Stmt></BkToCstmrStmt></Document>"""
EXTERNAL_ENTITY = b"""<?xml version="1.0"?>
<!DOCTYPE Document [<!ENTITY x SYSTEM "file:///etc/passwd">]>
<Document xmlns="urn:iso:std:iso:20022:tech:xsd:camt.053.001.02"><BkToCstmrStmt><Stmt><Id>&x;</Id></Stmt></BkToCstmrStmt></Document>"""


@pytest.mark.parametrize("data, message", [
    (b"", "leer"),
    (b"<Document><unclosed></Document>", "keine gültige XML-Datei"),
    (BILLION_LAUGHS, "Sicherheitsgründen"),
    (EXTERNAL_ENTITY, "Sicherheitsgründen"),
    (b'<Document xmlns="urn:iso:std:iso:20022:tech:xsd:pain.001.001.03"/>', "kein CAMT-Kontoauszug"),
    (b'<?xml version="1.0" encoding="UT-8"?><Document/>', "Zeichenkodierung"),
    (b'<?xml version="1.0" encoding="shift_jis"?><Document/>', "Zeichenkodierung"),
    (b'<?xml version="1.0" encoding="rot13"?><Document/>', "Zeichenkodierung"),
    (camt_document([{"iban": IBAN, "entries": [camt_entry("12,50")]}]), "ungültiger Betrag"),
    (camt_document([{"iban": IBAN, "entries": [camt_entry("1.00", booked="2024-02-30")]}]), "Ungültiges Datum"),
    (camt_document([{"iban": IBAN, "entries": [camt_entry("1.00")]}]).replace(b"<CdtDbtInd>CRDT</CdtDbtInd>", b""),
     "Soll/Haben"),
])
def test_refuses_broken_and_hostile_files_with_german_message(data, message):
    with pytest.raises(CamtError, match=message):
        parse_camt(data)


_PLAIN = camt_document([{"iban": IBAN, "entries": [camt_entry("1.00", purpose="Miete")]}])


@pytest.mark.parametrize("data", [
    _PLAIN.replace(b"?>", b'?><!DOCTYPE Document SYSTEM "http://127.0.0.1:9/camt.dtd">', 1),
    _PLAIN.replace(b"?>", b'?>\n<!-- Export -->\n<?bank x?>\n<!DOCTYPE Document [<!ENTITY a "b">]>', 1),
    _PLAIN.replace(b"?>", b'?><!DOCTYPE Document [<!ENTITY % p SYSTEM "file:///etc/passwd"> %p;]>', 1),
    _PLAIN + b"\n" + _PLAIN.replace(b"?>", b"?><!DOCTYPE Document>", 1),
    _PLAIN.decode().replace("?>", "?><!DOCTYPE Document>", 1).encode("utf-16"),
    (b'<?xml version="1.0" encoding="ISO-8859-1"?><!DOCTYPE Document [<!ENTITY u "\xfc">]>'
     + _PLAIN.split(b"?>", 1)[1]),
], ids=["external-dtd", "after-comment-and-pi", "parameter-entity", "second-document", "utf16", "latin1"])
def test_any_doctype_is_refused_before_the_parser_reads_it(data):
    with pytest.raises(CamtError, match="Sicherheitsgründen"):
        parse_camt(data)


def test_comments_and_processing_instructions_inside_a_text_leave_it_whole():
    data = _PLAIN.replace(b"<Ustrd>Miete", b"<Ustrd>Mi<!-- Zeilenumbruch -->e<?bank x?>te", 1)
    assert statements_of(parse_camt(data))[0].entries[0].purpose == "Miete"


def test_refuses_oversized_file_before_parsing():
    with pytest.raises(CamtError, match="zu groß"):
        parse_camt(b" " * (MAX_CAMT_BYTES + 1))


# --- corpus of real-world files ---------------------------------------------

CORPUS = Path(__file__).resolve().parents[2].parent / "shared" / "fixtures" / "camt"
_SOURCE_LINE = re.compile(r"^- `([^`]+)` \|.*\| Ntry=(\d+) \|(.*)$")


def _corpus_cases() -> list:
    listing = CORPUS / "SOURCES.md"
    if not listing.is_file():
        return []
    cases = []
    for line in listing.read_text(encoding="utf-8").splitlines():
        match = _SOURCE_LINE.match(line)
        if match:
            path, count, remark = match.groups()
            cases.append(pytest.param(path, int(count), "NEGATIVE" in remark, id=path))
    return cases


@pytest.mark.skipif(not (CORPUS / "SOURCES.md").is_file(), reason="shared CAMT corpus not present")
def test_corpus_lists_every_sample_file():
    listed = {case.values[0] for case in _corpus_cases()}
    present = {str(p.relative_to(CORPUS)) for p in CORPUS.rglob("*") if p.is_file() and p.name != "SOURCES.md"}
    assert present <= listed


@pytest.mark.parametrize("path, entries, negative", _corpus_cases())
def test_corpus_sample(path, entries, negative):
    data = (CORPUS / path).read_bytes()
    if negative:
        # refused as a whole, or (for a closing balance that the bookings contradict)
        # its balance is marked untrustworthy so the import will not take it over
        try:
            statements = statements_of(parse_camt(data))
        except CamtError as exc:
            assert str(exc)
            return
        assert any(not s.balances_consistent for s in statements), "negative sample was accepted"
        return
    statements = statements_of(parse_camt(data))
    assert sum(len(s.entries) for s in statements) == entries
