"""The demo bank inside the running service: "Ohne Bank ausprobieren".

One test bank per process, started on first use on a free loopback port (plain
HTTP, which the FinTS transport accepts only for loopback addresses) and
stopped when the demo is removed or the service ends. Its address changes
with every start, so the demo connection's address is set anew each time.

Only a connection to this very address is spared the FinTS product
registration (`serves`): the bank is ours and runs on this machine.

The bank module loads python-fints, so it is imported on first use only.
"""

from __future__ import annotations

import contextlib
import logging
import threading

log = logging.getLogger("zentavo.demo")

# Product id sent to the demo bank in place of a registration; it checks none.
DEMO_PRODUCT_ID = "ZENTAVODEMO"


def demo_access() -> dict:
    """The fields of a bank connection that logs in to the demo bank (address aside)."""
    from app.demo_bank import bank

    return {"blz": bank.BLZ, "login": bank.USER, "password": bank.PIN, "tan_method": bank.TAN_METHOD}


# Every TAN form the demo bank offers, each as a TAN method of its own that the user picks
# for the demo connection like for a real bank ("Banken" → "Bearbeiten"); the typed TAN first,
# the method a new demo connection starts with.
DEMO_TAN_FORMS = ("typed", "photo", "qr", "flicker", "manual", "decoupled")
# Above the test bank's own version: a demo connection that stored the parameter data of
# the single typed method before loads the list of all methods anew.
DEMO_BPD_VERSION = 8


def demo_behaviour():
    """Realistic, calm data: a quarter of bookings, every TAN form with the TAN
    named in the challenge, payee verification with an exact match, and
    electronic statements of the last three months for the statements screen."""
    from app.demo_bank.bank import TAN, Behaviour

    return Behaviour(tan_offers=DEMO_TAN_FORMS, bookings=45, wait_seconds=1, tan_hint=f"Demo-TAN: {TAN}",
                     e_statements=True)


def demo_tan_methods() -> list[tuple[str, str]]:
    """(code, name) of each TAN method the demo bank offers, in the order it lists them."""
    from app.demo_bank import tan_forms

    return [(tan_forms.OFFER_CODES[form], tan_forms.OFFER_NAMES[form]) for form in DEMO_TAN_FORMS]


class DemoBankInstance:
    def __init__(self) -> None:
        self._lock = threading.Lock()
        self._stack: contextlib.ExitStack | None = None
        self._url: str | None = None
        self.running = None  # the RunningBank while it runs (tests set its day)

    def ensure_running(self) -> str:
        """Starts the bank unless it runs; returns its address."""
        with self._lock:
            if self._url is None:
                from app.demo_bank.server import running_bank

                stack = contextlib.ExitStack()
                running = stack.enter_context(running_bank(tls=False, behaviour=demo_behaviour()))
                running.bank.bpd_version = DEMO_BPD_VERSION
                self._stack, self._url, self.running = stack, running.url, running
                log.info("demo bank started at %s", running.url)
            return self._url

    def stop(self) -> None:
        with self._lock:
            stack, self._stack, self._url, self.running = self._stack, None, None, None
        if stack is not None:
            stack.close()
            log.info("demo bank stopped")

    def serves(self, url: str | None) -> bool:
        """True only for the address of the demo bank this process runs now."""
        with self._lock:
            return self._url is not None and url == self._url

    def product_for(self, url: str | None) -> str | None:
        """The demo bank wants no registration: its own product id for its address."""
        return DEMO_PRODUCT_ID if self.serves(url) else None


demo_bank = DemoBankInstance()
