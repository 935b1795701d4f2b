#!/usr/bin/env bash
# Sets up what is missing, then runs every test suite. Each suite writes a JUnit
# report; one summary line per suite follows, and the exit code is non-zero when
# any suite failed.
set -uo pipefail
cd "$(dirname "$0")"
ROOT=$PWD
./install.sh || { echo "install.sh fehlgeschlagen"; exit 1; }

VENV="${ZV_VENV:-$HOME/.cache/zentavo/backend-venv}"
RESULTS="$ROOT/build/test-results"
rm -rf "$RESULTS"; mkdir -p "$RESULTS"
export ZV_TEST_RESULTS="$RESULTS"
failed_suites=()
summaries=()

# run_suite NAME COMMAND...: the command must write $RESULTS/NAME.xml
run_suite() {
  local name=$1; shift
  echo "=== $name ==="
  "$@"; local rc=$?
  local line
  line=$("$VENV/bin/python" scripts/junit_summary.py "$name" "$RESULTS/$name.xml" "$rc")
  local src=$?
  summaries+=("$line")
  [ $src -eq 0 ] || failed_suites+=("$name")
}

# The page's types for backend answers must match what the backend describes.
echo "=== api-types ==="
if scripts/api_types.sh --check; then
  summaries+=("api-types: aktuell")
else
  summaries+=("api-types: veraltet")
  failed_suites+=("api-types")
fi

[ -d backend/tests ] && run_suite backend \
  env -C backend "$VENV/bin/python" -m pytest -q -p no:cacheprovider tests --junitxml="$RESULTS/backend.xml"

# The same suite once more on a real PostgreSQL server (a throw-away cluster).
[ -d backend/tests ] && run_suite backend-postgres scripts/with_postgres.sh \
  env -C backend "$VENV/bin/python" -m pytest -q -p no:cacheprovider tests --junitxml="$RESULTS/backend-postgres.xml"

[ -f package.json ] && run_suite web \
  npx vitest run --reporter=dot --reporter=junit --outputFile.junit="$RESULTS/web.xml"

[ -f build/CTestTestfile.cmake ] && run_suite host \
  ctest --test-dir build --output-on-failure --output-junit "$RESULTS/host.xml"

[ -f tests/e2e/vitest.config.ts ] && run_suite e2e \
  npx vitest run -c tests/e2e/vitest.config.ts --reporter=dot --reporter=junit --outputFile.junit="$RESULTS/e2e.xml"

echo
echo "=== Zusammenfassung ==="
printf '%s\n' "${summaries[@]}"
if [ ${#failed_suites[@]} -gt 0 ]; then
  echo "Fehlgeschlagen: ${failed_suites[*]}"
  exit 1
fi
