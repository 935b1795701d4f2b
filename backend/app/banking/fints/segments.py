"""Business transactions python-fints does not carry, defined on its segment
framework: dated SEPA transfers (HKCSE) and SEPA standing orders (HKCDB list,
HKCDE create, HKCDN change, HKCDL delete) with their bank answers and
parameter segments.

The library finds segment classes by name (`<TYPE><VERSION>`) among all
subclasses of its segment base, so importing this module is enough for its
parser to read these segments.
"""

from __future__ import annotations

from fints.fields import DataElementField, DataElementGroupField
from fints.formals import KTI1, DataElementGroup, SupportedSEPAPainMessages1
from fints.segments.base import FinTS3Segment, ParameterSegment

from app.banking.fints import segment_lookup


# --- dated transfer -------------------------------------------------------------

class HKCSE1(FinTS3Segment):
    """Terminierte SEPA-Überweisung einreichen, version 1"""
    account = DataElementGroupField(type=KTI1, _d="Kontoverbindung international")
    sepa_descriptor = DataElementField(type='an', max_length=256, _d="SEPA Descriptor")
    sepa_pain_message = DataElementField(type='bin', _d="SEPA pain message")


class HICSE1(FinTS3Segment):
    """Terminierte SEPA-Überweisung, Rückmeldung, version 1"""
    task_id = DataElementField(type='an', max_length=99, required=False, _d="Auftragsidentifikation")


class ParameterDatedTransfer1(DataElementGroup):
    min_lead_days = DataElementField(type='num', max_length=4, _d="Minimale Vorlaufzeit")
    max_lead_days = DataElementField(type='num', max_length=4, _d="Maximale Vorlaufzeit")


class HICSES1(ParameterSegment):
    """Terminierte SEPA-Überweisung, Parameter, version 1"""
    parameter = DataElementGroupField(type=ParameterDatedTransfer1, _d="Parameter terminierte SEPA-Überweisung")


# --- standing orders --------------------------------------------------------------

class StandingOrderDetails1(DataElementGroup):
    """Turnus of a standing order: first date, unit M (monthly) or W (weekly),
    every n units, execution day (day of month 1-30 or 99 = last; weekday 1-7)."""
    first_date = DataElementField(type='dat', _d="Erster Ausführungstermin")
    time_unit = DataElementField(type='code', length=1, _d="Zeiteinheit")
    interval = DataElementField(type='num', max_length=2, _d="Turnus")
    execution_day = DataElementField(type='num', max_length=2, _d="Ausführungstag")
    last_date = DataElementField(type='dat', required=False, _d="Letzter Ausführungstermin")


class StandingOrderSuspension1(DataElementGroup):
    from_date = DataElementField(type='dat', required=False, _d="Aussetzung ab")
    to_date = DataElementField(type='dat', required=False, _d="Aussetzung bis")


class HKCDB1(FinTS3Segment):
    """SEPA-Daueraufträge Bestand abfragen, version 1"""
    account = DataElementGroupField(type=KTI1, _d="Kontoverbindung international")
    supported_descriptors = DataElementGroupField(type=SupportedSEPAPainMessages1, _d="Unterstützte SEPA-Datenformate")
    max_number_responses = DataElementField(type='num', max_length=4, required=False, _d="Maximale Anzahl Einträge")
    touchdown_point = DataElementField(type='an', max_length=35, required=False, _d="Aufsetzpunkt")


class HICDB1(FinTS3Segment):
    """SEPA-Dauerauftrag Bestand, Rückmeldung, version 1"""
    account = DataElementGroupField(type=KTI1, _d="Kontoverbindung international")
    sepa_descriptor = DataElementField(type='an', max_length=256, _d="SEPA Descriptor")
    sepa_pain_message = DataElementField(type='bin', _d="SEPA pain message")
    task_id = DataElementField(type='an', max_length=99, required=False, _d="Auftragsidentifikation")
    details = DataElementGroupField(type=StandingOrderDetails1, required=False, _d="Dauerauftragsdetails")
    suspension = DataElementGroupField(type=StandingOrderSuspension1, required=False, _d="Aussetzung")
    can_change = DataElementField(type='jn', required=False, _d="Änderung möglich")
    can_skip = DataElementField(type='jn', required=False, _d="Aussetzung möglich")
    can_delete = DataElementField(type='jn', required=False, _d="Löschung möglich")


class ParameterStandingOrderList1(DataElementGroup):
    max_number_responses_allowed = DataElementField(type='jn', _d="Eingabe Anzahl Einträge erlaubt")


class HICDBS1(ParameterSegment):
    """SEPA-Daueraufträge Bestand, Parameter, version 1"""
    parameter = DataElementGroupField(type=ParameterStandingOrderList1, _d="Parameter Bestandsabfrage")


class HKCDE1(FinTS3Segment):
    """SEPA-Dauerauftrag einrichten, version 1"""
    account = DataElementGroupField(type=KTI1, _d="Kontoverbindung international")
    sepa_descriptor = DataElementField(type='an', max_length=256, _d="SEPA Descriptor")
    sepa_pain_message = DataElementField(type='bin', _d="SEPA pain message")
    details = DataElementGroupField(type=StandingOrderDetails1, _d="Dauerauftragsdetails")


class HICDE1(FinTS3Segment):
    """SEPA-Dauerauftrag einrichten, Rückmeldung, version 1"""
    task_id = DataElementField(type='an', max_length=99, required=False, _d="Auftragsidentifikation")


class ParameterStandingOrderCreate1(DataElementGroup):
    max_entries = DataElementField(type='num', max_length=4, required=False, _d="Anzahl Einträge")
    min_lead_days = DataElementField(type='num', max_length=4, required=False, _d="Minimale Vorlaufzeit")
    max_lead_days = DataElementField(type='num', max_length=4, required=False, _d="Maximale Vorlaufzeit")
    monthly_intervals = DataElementField(type='an', max_length=24, required=False, _d="Turnus monatlich")
    monthly_days = DataElementField(type='an', max_length=64, required=False, _d="Ausführungstage monatlich")
    weekly_intervals = DataElementField(type='an', max_length=104, required=False, _d="Turnus wöchentlich")
    weekly_days = DataElementField(type='an', max_length=7, required=False, _d="Ausführungstage wöchentlich")


class HICDES1(ParameterSegment):
    """SEPA-Dauerauftrag einrichten, Parameter, version 1"""
    parameter = DataElementGroupField(type=ParameterStandingOrderCreate1, _d="Parameter Dauerauftrag einrichten")


class HKCDN1(FinTS3Segment):
    """SEPA-Dauerauftrag ändern, version 1"""
    account = DataElementGroupField(type=KTI1, _d="Kontoverbindung international")
    sepa_descriptor = DataElementField(type='an', max_length=256, _d="SEPA Descriptor")
    sepa_pain_message = DataElementField(type='bin', _d="SEPA pain message")
    planned_date = DataElementField(type='dat', required=False, _d="Nächster Ausführungstermin")
    task_id = DataElementField(type='an', max_length=99, _d="Auftragsidentifikation")
    details = DataElementGroupField(type=StandingOrderDetails1, _d="Dauerauftragsdetails")


class HICDN1(FinTS3Segment):
    """SEPA-Dauerauftrag ändern, Rückmeldung, version 1"""
    task_id = DataElementField(type='an', max_length=99, required=False, _d="Auftragsidentifikation neu")
    previous_task_id = DataElementField(type='an', max_length=99, required=False, _d="Auftragsidentifikation alt")


class ParameterStandingOrderChange1(DataElementGroup):
    min_lead_days = DataElementField(type='num', max_length=4, required=False, _d="Minimale Vorlaufzeit")
    max_lead_days = DataElementField(type='num', max_length=4, required=False, _d="Maximale Vorlaufzeit")
    changeable_fields = DataElementField(type='an', max_length=64, required=False, _d="Änderbare Felder")


class HICDNS1(ParameterSegment):
    """SEPA-Dauerauftrag ändern, Parameter, version 1"""
    parameter = DataElementGroupField(type=ParameterStandingOrderChange1, _d="Parameter Dauerauftrag ändern")


class HKCDL1(FinTS3Segment):
    """SEPA-Dauerauftrag löschen, version 1"""
    account = DataElementGroupField(type=KTI1, _d="Kontoverbindung international")
    sepa_descriptor = DataElementField(type='an', max_length=256, _d="SEPA Descriptor")
    sepa_pain_message = DataElementField(type='bin', _d="SEPA pain message")
    planned_date = DataElementField(type='dat', required=False, _d="Termin der Löschung")
    task_id = DataElementField(type='an', max_length=99, _d="Auftragsidentifikation")
    details = DataElementGroupField(type=StandingOrderDetails1, required=False, _d="Dauerauftragsdetails")


class HICDL1(FinTS3Segment):
    """SEPA-Dauerauftrag löschen, Rückmeldung, version 1"""
    task_id = DataElementField(type='an', max_length=99, required=False, _d="Auftragsidentifikation")


class ParameterStandingOrderDelete1(DataElementGroup):
    min_lead_days = DataElementField(type='num', max_length=4, required=False, _d="Minimale Vorlaufzeit")
    max_lead_days = DataElementField(type='num', max_length=4, required=False, _d="Maximale Vorlaufzeit")
    deletion_dated_allowed = DataElementField(type='jn', required=False, _d="Terminierte Löschung erlaubt")
    order_data_required = DataElementField(type='jn', required=False, _d="Auftragsdaten erforderlich")


class HICDLS1(ParameterSegment):
    """SEPA-Dauerauftrag löschen, Parameter, version 1"""
    parameter = DataElementGroupField(type=ParameterStandingOrderDelete1, _d="Parameter Dauerauftrag löschen")


# the parser looks segment classes up in a table from here on (see segment_lookup)
segment_lookup.install()
