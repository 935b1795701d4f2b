#!/usr/bin/env bash
# Sets up what is missing, then starts the desktop app.
set -euo pipefail
cd "$(dirname "$0")"
./install.sh
exec ./build/zentavo-desktop "$@"
