"""FinTS pieces without a bank: message syntax of the segments we add, pain.001
field rules and schema, pain.002 payee reports, MT940 samples, return codes,
the protocol's secret mask."""

from __future__ import annotations

from datetime import date
from decimal import Decimal
from pathlib import Path

import pytest
from fints.formals import KTI1, SupportedSEPAPainMessages1
from fints.types import SegmentSequence

from app.banking.connector import BankError, Protocol
from app.banking.fints import pain
from app.banking.fints.errors import Reply, error_for
from app.banking.fints.segments import (
    HICDB1,
    HICDES1,
    HKCDB1,
    HKCDE1,
    HKCDL1,
    HKCSE1,
    StandingOrderDetails1,
)
from app.banking.fints.statements import from_mt940
from app.demo_bank.bank import _pain002

MT940 = Path(__file__).parent / "fixtures" / "mt940"
IBAN = "DE45120300001234567890"


def roundtrip(seg):
    seg.header.number = 3
    raw = SegmentSequence([seg]).render_bytes()
    return raw, SegmentSequence(raw).segments[0]


def test_added_segments_render_and_parse_back_with_escapes_and_binary():
    body = b"<Nm>O'Neil + Partner: 100% ?@</Nm>\x00\xff'"
    seg = HKCDE1(account=KTI1(iban=IBAN, bic="TESTDEFFXXX"), sepa_descriptor="urn:iso:std:iso:20022:tech:xsd:"
                 "pain.001.001.09", sepa_pain_message=body,
                 details=StandingOrderDetails1(first_date=date(2026, 1, 31), time_unit="M", interval=1,
                                               execution_day=99))
    raw, back = roundtrip(seg)
    assert raw.startswith(b"HKCDE:3:1+DE45120300001234567890:TESTDEFFXXX+urn?:iso?:std?:iso?:20022?:tech?:")
    assert b"@%d@" % len(body) + body in raw  # binary stays unescaped, length-prefixed
    assert raw.endswith(b"+20260131:M:1:99'")  # no trailing separators for the empty last date
    assert type(back) is HKCDE1 and bytes(back.sepa_pain_message) == body
    assert back.details.execution_day == 99 and back.details.last_date is None


def test_added_segments_parse_bank_text_with_truncated_and_empty_elements():
    raw = (b"HICDB:4:1:3+DE45120300001234567890:TESTDEFFXXX+urn?:iso?:std?:iso?:20022?:tech?:xsd?:pain.001.001.09"
           b"+@5@<a/>'+DA?+1?:2+20260201:W:2:5'"
           b"HICDES:5:1+1+1+0+4::360'"
           b"HKCDB:6:1+DE45120300001234567890:TESTDEFFXXX+a?'b:c'")
    hicdb, hicdes, hkcdb = SegmentSequence(raw).segments
    assert type(hicdb) is HICDB1 and hicdb.task_id == "DA+1:2" and bytes(hicdb.sepa_pain_message) == b"<a/>'"
    assert hicdb.details.time_unit == "W" and hicdb.can_delete is None  # missing trailing elements are empty
    assert type(hicdes) is HICDES1 and hicdes.parameter.min_lead_days is None
    assert hicdes.parameter.max_lead_days == 360
    assert type(hkcdb) is HKCDB1 and list(hkcdb.supported_descriptors.sepa_descriptors) == ["a'b", "c"]


@pytest.mark.parametrize("seg", [
    HKCSE1(account=KTI1(iban=IBAN), sepa_descriptor="d", sepa_pain_message=b"@@"),
    HKCDL1(account=KTI1(iban=IBAN), sepa_descriptor="d", sepa_pain_message=b"x", task_id="T:1"),
    HKCDB1(account=KTI1(iban=IBAN), supported_descriptors=SupportedSEPAPainMessages1(sepa_descriptors=["d"]),
           touchdown_point="P+40"),
])
def test_every_added_segment_survives_a_round_trip(seg):
    raw, back = roundtrip(seg)
    assert SegmentSequence([back]).render_bytes() == raw


# --- pain.001 ----------------------------------------------------------------------------

def payment(**changes):
    base = dict(debtor_name="Max Mustermann", debtor_iban=IBAN, debtor_bic=None, creditor_name="Erika Mustermann",
                creditor_iban="DE02100100100006820101", creditor_bic=None, amount=Decimal("12.50"),
                purpose="Miete Dezember", execution_date=pain.UNDATED, end_to_end_id="ZV-1")
    base.update(changes)
    return pain.PainPayment(**base)


@pytest.mark.parametrize("version", pain.WRITABLE)
def test_pain001_is_schema_valid_and_reads_back(version):
    xml = pain.build_pain001(payment(execution_date=date(2026, 12, 24), creditor_bic="COBADEFFXXX"), version)
    assert f"urn:iso:std:iso:20022:tech:xsd:{version}".encode() in xml
    back = pain.read_pain001(xml)
    assert (back.creditor_name, back.creditor_iban, back.amount, back.purpose, back.execution_date) == (
        "Erika Mustermann", "DE02100100100006820101", Decimal("12.50"), "Miete Dezember", date(2026, 12, 24))
    assert back.end_to_end_id == "ZV-1" and back.creditor_bic == "COBADEFFXXX"


@pytest.mark.parametrize("changes, words", [
    ({"creditor_name": "x" * 71}, "70 Zeichen"),
    ({"purpose": "y" * 141}, "140 Zeichen"),
    ({"creditor_name": "Firma <script>"}, "nicht erlaubt"),
    ({"purpose": "Grüße € 5"}, "nicht erlaubt"),
    ({"amount": Decimal("0")}, "positiv"),
    ({"amount": Decimal("1.001")}, "zwei Nachkommastellen"),
    ({"creditor_name": "  "}, "fehlt"),
    ({"end_to_end_id": "E" * 36}, "35 Zeichen"),
    ({"creditor_bic": "KEINBIC"}, "entspricht nicht dem SEPA-Format"),  # the schema's English reason stays in the log
])
def test_pain001_field_rules_refuse_instead_of_cutting(changes, words):
    with pytest.raises(BankError) as caught:
        pain.build_pain001(payment(**changes), "pain.001.001.09")
    assert words in caught.value.message_de and caught.value.code == "invalid_order"


@pytest.mark.parametrize("announced, chosen", [
    (["sepade:xsd:pain.001.001.09.xsd", "urn:iso:std:iso:20022:tech:xsd:pain.001.001.03"], "pain.001.001.09"),
    (["urn:iso:std:iso:20022:tech:xsd:pain.001.003.03"], "pain.001.001.03"),
    (["sepade.pain.001.001.09_GBIC_4.xsd"], "pain.001.001.09"),
    ([], "pain.001.001.03"),
])
def test_pain_version_from_the_banks_announcement(announced, chosen):
    assert pain.choose_version(announced) == chosen


@pytest.mark.parametrize("result, expected", [("RCVC", "RCVC"), ("RVMC", "RVMC"), ("RVNA", "RVNA")])
def test_pain002_payee_report_uses_the_transaction_status_in_a_mixed_group(result, expected):
    report = pain.read_pain002(_pain002(result, "Erika Muster" if result == "RVMC" else None, "Hinweis"))
    assert report.result == expected and report.explanation == "Hinweis"
    assert report.close_match_name == ("Erika Muster" if result == "RVMC" else None)


# --- MT940 ---------------------------------------------------------------------------------

@pytest.mark.parametrize("name, count, closing, first", [
    ("sparkassen_layout.sta", 2, Decimal("2727.92"),
     dict(amount=Decimal("-42.50"), counterparty="Stadtwerke Musterstadt GmbH", mandate_id="M-778812",
          counterparty_iban="DE44500502010000000123", purpose="Strom Abschlag Dezember 2026",
          end_to_end_id="RG-2026-11-4711", booking_text="BASISLASTSCHRIFT")),
    ("genossenschafts_layout.sta", 3, Decimal("88.01"),
     dict(amount=Decimal("-19.99"), counterparty="Mobil Telefon GmbH", booking_date=date(2026, 12, 3),
          purpose="Mobilfunk Rechnung 12/2026 Kundennr. 55 66 77")),
    ("freitext_layout.sta", 2, Decimal("454.80"),
     dict(amount=Decimal("-75.20"), purpose="KARTENZAHLUNG BAECKEREI KORN 01.12. 07:42 KARTE 2",
          bank_reference="POS 4711", counterparty=None)),
])
def test_mt940_samples(name, count, closing, first):
    statement = from_mt940(IBAN, [(MT940 / name).read_bytes()], [])
    assert len(statement.bookings) == count and statement.closing_balance == closing
    for key, value in first.items():
        assert getattr(statement.bookings[0], key) == value, key
    assert statement.bookings[0].amount.as_tuple().exponent == -2


def test_mt940_reversal_umlauts_and_whole_amounts():
    bookings = from_mt940(IBAN, [(MT940 / "genossenschafts_layout.sta").read_bytes()], []).bookings
    assert bookings[1].amount == Decimal("19.99")  # the returned debit comes back
    assert bookings[2].amount == Decimal("100.00") and bookings[2].counterparty == "Jürgen Müller"
    assert bookings[1].end_to_end_id == "A11-99-0001" and bookings[1].booking_text == "RUECKLASTSCHRIFT"


def test_broken_mt940_is_a_german_error():
    with pytest.raises(BankError) as caught:
        from_mt940(IBAN, [b":20:X\r\n:61:kaputt\r\n-"], [])
    assert "beschädigt" in caught.value.message_de and "Datei" not in caught.value.message_de


# --- return codes and protocol --------------------------------------------------------------

def r(code, text="", segment=None):
    return Reply(code, text, (), segment)


@pytest.mark.parametrize("replies, open_, code", [
    ([r("9050"), r("9910", "PIN falsch")], False, "wrong_pin"),
    ([r("9942")], True, "wrong_pin"),
    ([r("9010"), r("3938")], False, "locked"),
    ([r("9931")], True, "locked"),
    ([r("9050"), r("9078")], False, "product_unregistered"),
    ([r("9941")], True, "wrong_tan"),
    ([r("9800")], True, "dialog_aborted"),
    ([r("9050", "Teilweise fehlerhaft"), r("9210", "Konto unbekannt")], True, "9210"),
    ([r("0010"), r("3060"), r("3945")], True, None),
])
def test_return_codes_to_errors(replies, open_, code):
    error = error_for(replies, dialog_open=open_)
    assert (error.code if error else None) == code
    if code == "9210":
        assert "Konto unbekannt" in error.message_de and "abgelehnt" in error.message_de
    if code == "product_unregistered":
        assert "ZV_FINTS_PRODUCT_ID" in error.message_de


def test_protocol_masks_secrets_as_whole_words_only():
    protocol = Protocol()
    protocol.mask("12345")
    protocol.mask("ab")  # too short to mask safely; callers never put it in anyway
    entry = protocol.add("TAN 12345", "IBAN DE45120300001234567890, PIN 12345.")
    assert entry.step == "TAN ***" and entry.detail == "IBAN DE45120300001234567890, PIN ***."
    assert protocol.as_list()[0]["ts"][10] == "T"
