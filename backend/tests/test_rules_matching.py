"""Rule matching over plain values: fields, case, IBAN blanks, accounts, direction, precedence."""

from decimal import Decimal

import pytest

from app.rules.matching import BookingColumns, RuleSpec, pattern_hits, winning_rules


def rule(id, pattern, field="counterparty", priority=100, direction="out", accounts=None, category_id=None):
    return RuleSpec(id=id, pattern=pattern, field=field, category_id=category_id or id * 10, priority=priority,
                    direction=direction, account_ids=frozenset(accounts) if accounts else None)


def booking(counterparty=None, purpose=None, iban=None, amount="-10.00", account_id=1):
    """One booking's values in the order of BookingColumns' fields."""
    return account_id, Decimal(amount), counterparty, purpose, iban


def columns(bookings):
    return BookingColumns(*zip(*bookings))


@pytest.mark.parametrize("rules, facts, winner", [
    # field and case
    ([rule(1, "rewe")], booking("REWE Markt GmbH"), 1),
    ([rule(1, "Straße")], booking("HAUPTSTRASSE 5 KIOSK"), 1),
    ([rule(1, "miete", field="purpose")], booking("Hausverwaltung", "MIETE März"), 1),
    ([rule(1, "miete", field="purpose")], booking("Mieterverein"), None),
    ([rule(1, "rewe")], booking(None, "REWE sagt danke"), None),
    # IBAN compared without blanks on both sides
    ([rule(1, "de89 3704 0044", field="iban")], booking(iban="DE89370400440532013000"), 1),
    ([rule(1, "DE893704", field="iban")], booking(iban="DE89 3704 0044 0532 0130 00"), 1),
    ([rule(1, "DE893704", field="iban")], booking("DE893704"), None),
    # account restriction
    ([rule(1, "rewe", accounts=[2, 3])], booking("REWE", account_id=3), 1),
    ([rule(1, "rewe", accounts=[2, 3])], booking("REWE", account_id=1), None),
    # direction of the category against the amount's sign; 0 counts as paid
    ([rule(1, "acme", direction="in")], booking("ACME", amount="-5.00"), None),
    ([rule(1, "acme", direction="in")], booking("ACME", amount="5.00"), 1),
    ([rule(1, "acme", direction="out")], booking("ACME", amount="0.00"), 1),
    ([rule(1, "acme", direction="both")], booking("ACME", amount="5.00"), 1),
    # precedence: smaller number wins, ties go to the older rule, unfit rules are passed over
    ([rule(1, "rewe", priority=50), rule(2, "markt", priority=10)], booking("REWE Markt"), 2),
    ([rule(2, "markt", priority=10), rule(1, "rewe", priority=10)], booking("REWE Markt"), 1),
    ([rule(1, "rewe", priority=1, direction="in"), rule(2, "rewe", priority=9)], booking("REWE"), 2),
    ([rule(1, "rewe", priority=1, accounts=[7]), rule(2, "markt", priority=9)], booking("REWE Markt"), 2),
])
def test_winning_rule(rules, facts, winner):
    [found] = winning_rules(rules, columns([facts]))
    assert (found.id if found else None) == winner


def test_many_bookings_each_get_their_own_winner_and_patterns_never_span_bookings():
    # folding "ß" to "ss" lengthens the text; a separator character inside a value must not split it
    facts = [booking("Straße ßß"), booking("ab"), booking("c"), booking("rewe"), booking("a"), booking("bc"),
             booking("REWE", amount="3"), booking("x\x00rewe"), booking(None), booking("Ssx")]
    rules = [rule(1, "abc"), rule(2, "bc", priority=200), rule(3, "rewe"), rule(4, "sssx")]
    assert [w.id if w else None for w in winning_rules(rules, columns(facts))] == [
        None, None, None, 3, None, 2, None, 3, None, None]


def test_pattern_hits_ignore_direction_but_honour_accounts():
    facts = [booking("Stadtwerke", amount="20"), booking("stadtwerke", account_id=2), booking("Bäcker")]
    values = columns(facts)
    assert pattern_hits("STADTWERKE", "counterparty", None, values) == [0, 1]
    assert pattern_hits("stadtwerke", "counterparty", frozenset({2}), values) == [1]
    assert pattern_hits("   ", "counterparty", None, values) == []
