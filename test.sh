#!/usr/bin/env bash
# Sets up what is missing, then runs every test suite. Each suite writes a JUnit
# report; one summary line per suite follows, and the exit code is non-zero when
# any suite failed.
#
# The suites run in two lanes side by side, because much of their time is spent
# waiting (for a browser, a window, a database server) rather than computing:
#   backend lane: the backend suite on SQLite, then the same on PostgreSQL
#   page lane:    the host build and its tests, the web unit tests, the page tests
# Each suite has its own temporary folder and picks free ports; its output goes
# to build/test-results/NAME.log and is shown under "=== NAME ===" when it ends.
# ZV_TEST_LANES=1 runs the lanes one after the other.
set -uo pipefail
cd "$(dirname "$0")"
ROOT=$PWD
# The host is built in the page lane, beside the backend suites.
ZV_SKIP_HOST=1 ./install.sh || { echo "install.sh fehlgeschlagen"; exit 1; }

VENV="${ZV_VENV:-$HOME/.cache/zentavo/backend-venv}"
RESULTS="$ROOT/build/test-results"
rm -rf "$RESULTS"; mkdir -p "$RESULTS"
export ZV_TEST_RESULTS="$RESULTS"
WORK=$(mktemp -d "${TMPDIR:-/tmp}/zv-test.XXXXXX")
lane_pids=()
cleanup() {
  for pid in "${lane_pids[@]}"; do kill -- "-$pid" 2>/dev/null; done
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# show NAME TITLE: prints a suite's output in one piece (the other lane may be printing too).
show() {
  local name=$1 title=$2
  {
    flock 9
    echo "=== $title ==="
    cat "$RESULTS/$name.log"
  } 9>"$WORK/print.lock"
}

# run_suite NAME COMMAND...: the command must write $RESULTS/NAME.xml. Leaves the
# summary line in $RESULTS/NAME.summary and, when the suite failed, $RESULTS/NAME.failed.
run_suite() {
  local name=$1; shift
  local started=$SECONDS
  "$@" >"$RESULTS/$name.log" 2>&1 </dev/null; local rc=$?
  "$VENV/bin/python" scripts/junit_summary.py "$name" "$RESULTS/$name.xml" "$rc" >"$RESULTS/$name.summary" \
    || touch "$RESULTS/$name.failed"
  tail -n 1 "$RESULTS/$name.summary" >>"$RESULTS/$name.log"
  show "$name" "$name ($((SECONDS - started)) s)"
}

# fail_suite NAME REASON: a suite that could not run counts as failed.
fail_suite() {
  echo "$1: $2" >"$RESULTS/$1.summary"
  touch "$RESULTS/$1.failed"
}

backend_lane() {
  # pytest keeps its temporary folders under its own base, apart from the other lane's.
  [ -d backend/tests ] && run_suite backend \
    env -C backend "$VENV/bin/python" -m pytest -q -p no:cacheprovider tests \
      --basetemp="$WORK/pytest-sqlite" --junitxml="$RESULTS/backend.xml"

  # The same suite once more on a real PostgreSQL server (a throw-away cluster).
  [ -d backend/tests ] && run_suite backend-postgres scripts/with_postgres.sh \
    env -C backend "$VENV/bin/python" -m pytest -q -p no:cacheprovider tests \
      --basetemp="$WORK/pytest-postgres" --junitxml="$RESULTS/backend-postgres.xml"
}

page_lane() {
  if ./install.sh >"$RESULTS/host-build.log" 2>&1 </dev/null; then
    [ -f build/CTestTestfile.cmake ] && run_suite host \
      ctest --test-dir build --output-on-failure --output-junit "$RESULTS/host.xml"
  else
    show host-build "host (Build)"
    fail_suite host "Build fehlgeschlagen (build/test-results/host-build.log)"
  fi

  [ -f package.json ] && run_suite web \
    npx vitest run --reporter=dot --reporter=junit --outputFile.junit="$RESULTS/web.xml"

  [ -f tests/e2e/vitest.config.ts ] && run_suite e2e \
    npx vitest run -c tests/e2e/vitest.config.ts --reporter=dot --reporter=junit --outputFile.junit="$RESULTS/e2e.xml"
}

# The page's types for backend answers must match what the backend describes.
echo "=== api-types ==="
if scripts/api_types.sh --check; then
  echo "api-types: aktuell" >"$RESULTS/api-types.summary"
else
  fail_suite api-types veraltet
fi

if [ "${ZV_TEST_LANES:-2}" = 1 ]; then
  backend_lane
  page_lane
else
  # Each lane in its own process group, so an interrupt ends everything it started.
  set -m
  backend_lane & lane_pids+=($!)
  page_lane & lane_pids+=($!)
  set +m
  wait "${lane_pids[@]}"
  lane_pids=()
fi

echo
echo "=== Zusammenfassung ==="
failed_suites=()
for name in api-types backend backend-postgres host web e2e; do
  [ -f "$RESULTS/$name.summary" ] || continue
  tail -n 1 "$RESULTS/$name.summary"
  [ -f "$RESULTS/$name.failed" ] && failed_suites+=("$name")
done
if [ ${#failed_suites[@]} -gt 0 ]; then
  echo "Fehlgeschlagen: ${failed_suites[*]}"
  exit 1
fi
