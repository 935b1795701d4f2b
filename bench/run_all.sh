#!/usr/bin/env bash
# Runs the speed benches one after another and prints every target line at the end.
#   bench/run_all.sh [--million] [--backend-only-start]
#     --million             also the 1 000 000-booking pass on SQLite and PostgreSQL (an hour or more)
#     --backend-only-start  the start-up bench without the host window (no host build or display needed)
# Needs ./install.sh first (venv, web build, host build). Figures mean most on a quiet machine:
# the load average is printed beside them. Each bench's full output stays in the log folder.
set -uo pipefail
cd "$(dirname "$0")/.."
PY="${ZV_VENV:-$HOME/.cache/zentavo/backend-venv}/bin/python"
million=0; start_args=()
for arg in "$@"; do
  case "$arg" in
    --million) million=1 ;;
    --backend-only-start) start_args=(--backend-only) ;;
    *) echo "unknown option: $arg" >&2; exit 2 ;;
  esac
done
LOGS=$(mktemp -d "${TMPDIR:-/tmp}/zv-bench-all-XXXXXX")
failed=()

run() {  # name command... : runs one bench, shows and keeps its output
  local name=$1; shift
  echo "===== $name ($(date +%H:%M:%S), load $(cut -d' ' -f1 /proc/loadavg)) ====="
  if ! "$@" 2>&1 | tee "$LOGS/$name.log"; then
    grep -q '^TARGET ' "$LOGS/$name.log" || failed+=("$name")  # a bench that printed its targets only missed some
  fi
  echo
}

run startup bench/startup/run.sh "${start_args[@]}"
run backend "$PY" bench/backend/bench_backend.py
run reports "$PY" bench/backend/bench_reports.py
run sync "$PY" bench/backend/bench_sync.py
run update bench/update/run.sh
run transactions-screen node bench/web/transactions.mjs
if [ "$million" = 1 ]; then
  run million "$PY" bench/backend/bench_backend.py --transactions 1000000 --runs 10
fi

echo "===== summary (logs in $LOGS) ====="
grep -h '^TARGET ' "$LOGS"/*.log | sed 's/^TARGET /  /'
met=$(grep -h '^TARGET .*: met$' "$LOGS"/*.log | wc -l)
missed=$(grep -h '^TARGET .*: NOT met$' "$LOGS"/*.log | wc -l)
echo "targets met: $met, not met: $missed; load average now $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
if [ ${#failed[@]} -gt 0 ]; then
  echo "benches that stopped without figures: ${failed[*]}"
  exit 1
fi
[ "$missed" = 0 ]
