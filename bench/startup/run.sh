#!/usr/bin/env bash
# Start-up benchmark of the desktop host; prints figures, passes or fails nothing.
# Needs the host build (./install.sh) and the backend's venv; --backend-only needs only the venv.
set -euo pipefail
cd "$(dirname "$0")/../.."
if [ "${1:-}" = --backend-only ]; then  # the backend beside the one-route app: no host build, no display
  exec python3 bench/startup/measure.py "$@"
fi
[ -f build/build.ninja ] || cmake -S host -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --target zentavo-bench-host bench_bare_window bench_content_lookup >/dev/null
./build/bench/bench_content_lookup
xvfb-run -a -s "-screen 0 1600x1000x24" python3 bench/startup/measure.py --build build "$@"
