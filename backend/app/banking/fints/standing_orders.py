"""Standing orders over FinTS: the account's list (HKCDB, page by page) and
creating (HKCDE), changing (HKCDN) and deleting (HKCDL) one."""

from __future__ import annotations

from dataclasses import replace
from typing import TYPE_CHECKING, Literal

from app.banking.connector import BankAccount, BankError, BankErrorCode, StandingOrder
from app.banking.fints import pain as painlib
from app.banking.fints.errors import continuation_point, replies_of
from app.banking.fints.operation import Body
from app.banking.fints.payments import check_lead, lead_days, pain_for, require_confirmation, send_payment
from app.core.money import german_amount

if TYPE_CHECKING:
    from app.banking.fints.dialog import FintsDialog

Action = Literal["create", "change", "delete"]

# action -> (the bank's parameter segment, its answer segment, the name for the user)
_ACTIONS: dict[str, tuple[str, str, str]] = {
    "create": ("HICDES", "HICDE", "Dauerauftrag anlegen"),
    "change": ("HICDNS", "HICDN", "Dauerauftrag ändern"),
    "delete": ("HICDLS", "HICDL", "Dauerauftrag löschen"),
}


def standing_orders(session: FintsDialog, account: BankAccount) -> Body:
    from fints.formals import SupportedSEPAPainMessages1

    from app.banking.fints.segments import HKCDB1

    session.require_dialog()
    if not session.offers("HICDBS"):
        raise BankError("Die Bank bietet keinen Abruf der Daueraufträge an.", BankErrorCode.UNSUPPORTED)
    descriptors = [painlib.descriptor(v) for v in painlib.WRITABLE]
    orders: list[StandingOrder] = []
    touchdown = None
    while True:
        seg = HKCDB1(account=session.kti(account),
                     supported_descriptors=SupportedSEPAPainMessages1(sepa_descriptors=descriptors),
                     touchdown_point=touchdown)
        msg = yield from session.order([seg], seg)
        for hicdb in msg.find_segments("HICDB"):
            orders.append(_standing_order_from(account, hicdb))
        touchdown = continuation_point(replies_of(msg))
        if not touchdown:
            break
    session.protocol.add("Daueraufträge abgerufen", f"{account.iban}: {len(orders)} Dauerauftrag/-aufträge")
    return orders


def change(session: FintsDialog, action: Action, order: StandingOrder) -> Body:
    """Done(StandingOrder with the bank's order id) for create and change, Done(None) for delete."""
    from app.banking.fints.segments import HKCDE1, HKCDL1, HKCDN1, StandingOrderDetails1

    session.require_dialog()
    param_name, answer_name, what = _ACTIONS[action]
    if not session.offers(param_name):
        raise BankError(f"Die Bank bietet „{what}“ nicht an.", BankErrorCode.UNSUPPORTED)
    if action != "create" and not order.order_id:
        raise BankError("Dem Dauerauftrag fehlt die Auftragskennung der Bank.", BankErrorCode.INVALID_ORDER)
    if order.period not in ("M", "W") or not 1 <= order.interval <= 99:
        raise BankError("Der Turnus des Dauerauftrags ist ungültig.", BankErrorCode.INVALID_ORDER)
    if not (1 <= order.execution_day <= 30 or order.execution_day == 99):
        raise BankError("Der Ausführungstag des Dauerauftrags ist ungültig.", BankErrorCode.INVALID_ORDER)
    if action == "create":
        check_lead(session, order.first_date, lead_days(session, param_name), what)
    document = pain_for(session, order.debtor, order.debtor_name, order.recipient_name, order.recipient_iban,
                        order.recipient_bic, order.amount, order.purpose, painlib.UNDATED, None)
    details = StandingOrderDetails1(first_date=order.first_date, time_unit=order.period,
                                    interval=order.interval, execution_day=order.execution_day,
                                    last_date=order.last_date)
    common = dict(account=session.kti(order.debtor), sepa_descriptor=painlib.descriptor(document.version),
                  sepa_pain_message=document.xml)
    if action == "create":
        seg = HKCDE1(details=details, **common)
    elif action == "change":
        seg = HKCDN1(task_id=order.order_id, details=details, **common)
    else:
        seg = HKCDL1(task_id=order.order_id, details=details, **common)
    session.protocol.add(f"📤 {what}", f"{german_amount(order.amount)} EUR an {order.recipient_name} "
                                       f"({order.recipient_iban}), ab {order.first_date.strftime('%d.%m.%Y')}, "
                                       f"{'monatlich' if order.period == 'M' else 'wöchentlich'}"
                                       f" (alle {order.interval}), Tag {order.execution_day}")
    if action == "delete":
        msg = yield from session.order([seg], seg)
    else:
        msg = yield from send_payment(session, seg)
    require_confirmation(msg)
    answer = msg.find_segment_first(answer_name)
    new_id = getattr(answer, "task_id", None) if answer is not None else None
    session.protocol.add(f"✓ {what}", f"Auftragskennung {new_id or order.order_id or '-'}")
    if action == "delete":
        return None
    return replace(order, order_id=new_id or order.order_id)


def _standing_order_from(account: BankAccount, hicdb) -> StandingOrder:
    payment = painlib.read_pain001(bytes(hicdb.sepa_pain_message))
    details = hicdb.details
    return StandingOrder(
        debtor=account, debtor_name=payment.debtor_name, recipient_name=payment.creditor_name,
        recipient_iban=payment.creditor_iban, recipient_bic=payment.creditor_bic, amount=payment.amount,
        purpose=payment.purpose, first_date=details.first_date if details else payment.execution_date,
        period=(details.time_unit if details else "M") or "M", interval=(details.interval if details else 1) or 1,
        execution_day=(details.execution_day if details else 1) or 1,
        last_date=details.last_date if details else None, order_id=hicdb.task_id,
        can_change=hicdb.can_change is not False, can_delete=hicdb.can_delete is not False,
    )
