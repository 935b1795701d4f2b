#!/usr/bin/env bash
# Writes web/lib/api-types.ts from the backend's OpenAPI description, so the page
# knows the exact shape of every backend answer. With --check it only compares
# the file with a fresh generation and fails when they differ. Needs no network:
# the description comes from the local backend code, the generator from node_modules.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
VENV="${ZV_VENV:-$HOME/.cache/zentavo/backend-venv}"
TARGET=web/lib/api-types.ts

generate() {
  local out=$1 schema
  schema=$(mktemp)
  trap 'rm -f "$schema"' RETURN
  (cd backend && "$VENV/bin/python" -m app.openapi) > "$schema"
  {
    echo '// Generated from the backend OpenAPI description by scripts/api_types.sh.'
    echo '// Do not edit: change the backend models, then run `npm run api-types`.'
    "$ROOT/node_modules/.bin/openapi-typescript" "$schema" --silent
  } > "$out"
}

if [ "${1:-}" = "--check" ]; then
  fresh=$(mktemp)
  trap 'rm -f "$fresh"' EXIT
  generate "$fresh"
  if ! diff -q "$TARGET" "$fresh" >/dev/null; then
    echo "$TARGET passt nicht mehr zu den Backend-Modellen."
    echo "Neu erzeugen mit: npm run api-types (und die Änderung mit einchecken)."
    diff -u "$TARGET" "$fresh" | head -40
    exit 1
  fi
  echo "$TARGET ist aktuell."
else
  generate "$TARGET"
  echo "$TARGET neu erzeugt."
fi
