"""PIN key derivation benchmark: what a login costs here, and what trying every PIN
costs someone who copied the database.

A login checks the PIN against its Argon2 hash and derives the key of the bank
credentials (Argon2id with the same parameters): two runs. An attacker with the
database needs one run per guessed PIN. Prints the wall time of a login (with the
parameters' parallelism on this machine's cores) and the CPU time of one run, and
from it the CPU time for all PINs of 4, 6 and 8 digits.

Run: ~/.cache/zentavo/backend-venv/bin/python bench/backend/bench_kdf.py [--runs N]
"""

from __future__ import annotations

import argparse
import os
import statistics
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "backend"))

from app.core.crypto import derive_key, hash_pin, new_kdf_params, verify_pin  # noqa: E402


def _duration(seconds: float) -> str:
    for unit, size in (("Tage", 86400), ("Stunden", 3600), ("Minuten", 60)):
        if seconds >= size:
            return f"{seconds / size:.1f} {unit}"
    return f"{seconds:.1f} s"


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    runs = parser.parse_args().runs
    params = new_kdf_params()
    stored = hash_pin("4711x9")
    walls, cpus = [], []
    for _ in range(runs):
        wall, cpu = time.perf_counter(), time.process_time()
        verify_pin(stored, "4711x9")
        derive_key("4711x9", params)
        walls.append(time.perf_counter() - wall)
        cpus.append((time.process_time() - cpu) / 2)
    per_guess = statistics.median(cpus)
    print(f"Argon2id: {params.memory_cost // 1024} MiB, {params.time_cost} Durchläufe, "
          f"Parallelität {params.parallelism}; {os.cpu_count()} Kerne")
    print(f"Login (Prüfung und Schlüssel): Median {statistics.median(walls):.3f} s, "
          f"min {min(walls):.3f} s Wandzeit")
    print(f"Ein Rateversuch: {per_guess:.3f} s CPU")
    for digits in (4, 6, 8):
        print(f"Alle {digits}-stelligen PINs: {_duration(per_guess * 10 ** digits)} CPU")


if __name__ == "__main__":
    main()
