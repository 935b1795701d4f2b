"""Runs the FinTS test bank on its own, for trying Zentavo without a real bank.

    cd backend && python -m app.demo_bank --port 3000 [--tan typed|decoupled|photo|qr|flicker|manual]
        [--statements camt|mt940] [--vop match|close_match|no_match|not_possible]
        [--vop-delivery inline|polled|report] [--bookings N] [--e-statements] [--https]

When ready it prints one line `ZV_FINTS_BANK_URL=<url>` and then the login.
"""

from __future__ import annotations

import argparse
import signal
import sys
import threading

from app.demo_bank.bank import BLZ, PIN, TAN, TAN_METHOD, USER, Behaviour
from app.demo_bank import tan_forms
from app.demo_bank.server import running_bank


def _notes(text: str) -> tuple[tuple[str, str], ...]:
    code, _, note = text.partition(":")
    return ((code.strip(), note.strip()),) if code.strip() and note.strip() else ()


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(prog="python -m app.demo_bank", description="FinTS-Testbank")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--tan", choices=("decoupled", *tan_forms.METHODS), default="typed")
    parser.add_argument("--statements", choices=("camt", "mt940"), default="camt")
    parser.add_argument("--vop", choices=("match", "close_match", "no_match", "not_possible"), default="match")
    parser.add_argument("--vop-delivery", choices=("inline", "polled", "report"), default="inline")
    parser.add_argument("--pending-polls", type=int, default=2)
    parser.add_argument("--vop-notice", default="", help="the bank's explanation of a payee check (may hold markup)")
    parser.add_argument("--tan-media", default="", help="comma-separated names of TAN media; the bank then "
                                                        "wants one named (HKTAB)")
    parser.add_argument("--bookings", type=int, default=60)
    parser.add_argument("--e-statements", action="store_true",
                        help="electronic statements (PDF and camt.053) with receipts")
    parser.add_argument("--https", action="store_true", help="TLS with a self-made certificate")
    parser.add_argument("--odd-accounts", action="store_true",
                        help="the account list adds one account with wrong IBAN check digits and three unusable entries")
    parser.add_argument("--note", default="", help="a 3xxx note of the bank at every dialog start, e.g. "
                                                   "'3072:Ihre PIN läuft bald ab.'")
    args = parser.parse_args(argv)
    behaviour = Behaviour(tan=args.tan, statements=args.statements, vop=args.vop, vop_delivery=args.vop_delivery,
                          pending_polls=args.pending_polls, bookings=args.bookings, wait_seconds=1,
                          vop_notice=args.vop_notice, e_statements=args.e_statements,
                          odd_accounts=args.odd_accounts, notes=_notes(args.note),
                          tan_media=tuple(n.strip() for n in args.tan_media.split(",") if n.strip()))
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    with running_bank(tls=args.https, port=args.port, behaviour=behaviour) as tb:
        print(f"ZV_FINTS_BANK_URL={tb.url}", flush=True)
        print("FinTS-Testbank läuft. Bank-Zugang in Zentavo anlegen mit:")
        print(f"  BLZ:            {BLZ}")
        print(f"  FinTS-URL:      {tb.url}")
        print(f"  Anmeldename:    {USER}")
        print(f"  PIN:            {PIN}")
        print(f"  TAN-Verfahren:  {TAN_METHOD}" + (" (Freigabe wird automatisch erteilt)"
                                                   if args.tan == "decoupled" else f" (TAN: {TAN})"))
        if tb.ca_file:
            print(f"  Zertifikat:     ZV_FINTS_CA_FILE={tb.ca_file}")
        print("Das Backend braucht ZV_FINTS_PRODUCT_ID (für die Testbank genügt ein beliebiger Wert).")
        print("Beenden mit Strg+C.", flush=True)
        stop.wait()
    return 0


if __name__ == "__main__":
    sys.exit(main())
