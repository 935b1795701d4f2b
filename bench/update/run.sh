#!/usr/bin/env bash
# Update download benchmark: the update service fetching a 200 MiB build from a
# loopback server, beside two baselines on the same file in the same run: a plain
# `curl -o` (fetch and write) and `curl | openssl dgst -sha256` (fetch and hash,
# the fair comparison: the service does both). Each side is timed without its
# start-up: curl reports its transfer time, the service times its download call,
# and the pipe's time has the start-up of bash, curl and openssl (the best pipe
# over an empty answer) taken off. Beside the times the CPU time (user and
# system) of `curl -o` (its start-up over an empty answer taken off) and of the
# service's download call: on two cores shared with the registry the sum of
# everyone's CPU bounds the time, so it is the steadier figure when the machine
# is busy. Every writer writes into the same
# folder, so one file system serves all. Also the service's peak resident memory
# for a 20 MiB and a 200 MiB download (it should not grow with the file). Prints
# figures; never part of the test suite.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD="${ZV_BUILD_DIR:-$ROOT/build}"
ROUNDS=${ROUNDS:-3}

cmake --build "$BUILD" --target update_download_bench >/dev/null
BENCH="$BUILD/update_download_bench"

WORK=$(mktemp -d)
SERVER=""
cleanup() { [ -n "$SERVER" ] && kill "$SERVER" 2>/dev/null; rm -rf "$WORK"; }
trap cleanup EXIT
mkdir -p "$WORK/root" "$WORK/tmp" "$WORK/config"

head -c 200M /dev/urandom > "$WORK/root/big"
head -c 20M /dev/urandom > "$WORK/root/small"
: > "$WORK/root/empty"
big_sha=$(sha256sum "$WORK/root/big" | cut -d' ' -f1)
small_sha=$(sha256sum "$WORK/root/small" | cut -d' ' -f1)
printf '{"/reg/latest/big": {"body_file": "big"}, "/reg/latest/small": {"body_file": "small"}, "/reg/latest/empty": {"body_file": "empty"}}' \
  > "$WORK/root/routes.json"

python3 "$ROOT/host/update/tests/update_test_server.py" --root "$WORK/root" > "$WORK/port" &
SERVER=$!
for _ in $(seq 50); do [ -s "$WORK/port" ] && break; sleep 0.1; done
port=$(head -1 "$WORK/port")
base="http://127.0.0.1:$port/reg"

run_service() {  # url sha -> "bytes=... seconds=..."
  env -u ZV_UPDATE_CREDENTIAL -u ZV_UPDATE_CA_FILE \
      TMPDIR="$WORK/tmp" XDG_CONFIG_HOME="$WORK/config" ZV_UPDATE_BASE_URL="$base" "$BENCH" "$1" "$2"
}
field() { tr " " "\n" | sed -n "s/^$1=//p"; }

# CPU seconds (user + system) of a shell command line, from bash's own timing;
# the line's standard output goes to the file named second.
cpu_of() {
  local TIMEFORMAT='%3U %3S'
  { time bash -c "$1" >"$2" 2>/dev/null; } 2>&1 | awk '{ print $1 + $2 }'
}

# Wall-clock seconds of a shell command line, with a nanosecond clock.
seconds_of() {
  local start end
  start=$(date +%s%N)
  bash -c "$1" >/dev/null
  end=$(date +%s%N)
  python3 -c "print(($end - $start) / 1e9)"
}

# the server reads each file once; that read belongs to no round
curl -s -o /dev/null "$base/latest/big"
curl -s -o /dev/null "$base/latest/small"

best_curl=999999; best_fair=999999; best_service=999999; best_start=999999
cpu_curl=999999; cpu_service=999999; cpu_curl_start=999999
for round in $(seq "$ROUNDS"); do
  cc=$(cpu_of "curl -s -o '$WORK/tmp/curl.out' -w '%{time_total}' '$base/latest/big'" "$WORK/curl_time")
  c=$(cat "$WORK/curl_time")
  ce=$(cpu_of "curl -s -o /dev/null '$base/latest/empty'" /dev/null)
  f=$(seconds_of "curl -s '$base/latest/big' | openssl dgst -sha256")
  e=$(seconds_of "curl -s '$base/latest/empty' | openssl dgst -sha256")
  service=$(run_service "$base/latest/big" "$big_sha")
  s=$(echo "$service" | field seconds)
  sc=$(echo "$service" | field cpu_seconds)
  # each writer starts without a file of its own from the round before, and the
  # removal stays outside every timing
  rm -f "$WORK/tmp/curl.out" "$WORK/tmp/zentavo-update/zentavo-desktop.new"
  echo "round $round: curl -o ${c}s, curl | openssl dgst ${f}s (its start-up ${e}s), update service ${s}s;" \
       "CPU curl -o ${cc}s (its start-up ${ce}s), update service ${sc}s"
  best_curl=$(python3 -c "print(min($best_curl, $c))")
  best_fair=$(python3 -c "print(min($best_fair, $f))")
  best_service=$(python3 -c "print(min($best_service, $s))")
  best_start=$(python3 -c "print(min($best_start, $e))")
  cpu_curl=$(python3 -c "print(min($cpu_curl, $cc))")
  cpu_curl_start=$(python3 -c "print(min($cpu_curl_start, $ce))")
  cpu_service=$(python3 -c "print(min($cpu_service, $sc))")
done

small=$(run_service "$base/latest/small" "$small_sha")
big=$(run_service "$base/latest/big" "$big_sha")
python3 - "$best_curl" "$best_fair" "$best_service" "$small" "$big" "$best_start" \
  "$cpu_curl" "$cpu_curl_start" "$cpu_service" <<'PY'
import os, sys
curl, fair, service = float(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3])
fair -= float(sys.argv[6])  # the pipe's start-up
size = 200
fields = lambda text: dict(kv.split("=") for kv in text.split())
small, big = fields(sys.argv[4]), fields(sys.argv[5])
print()
print(f"200 MiB over loopback (best of runs; load average {os.getloadavg()[0]:.2f} on {os.cpu_count()} cores)")
print(f"  curl -o                   {size / curl:8.1f} MiB/s")
print(f"  curl | openssl dgst       {size / fair:8.1f} MiB/s (its start-up taken off)")
print(f"  update service            {size / service:8.1f} MiB/s")
print(f"  ratio to curl -o          {curl / service:8.2f}")
print(f"  ratio to curl | openssl   {fair / service:8.2f}")
rate = int(big['events']) / float(big['seconds'])
print(f"  progress events  {big['events']} in {float(big['seconds']):.2f} s, {rate:.1f} per second")
print(f"peak resident memory of the downloading process")
print(f"  20 MiB download  {int(small['peak_rss_kib']) / 1024:8.1f} MiB")
print(f"  200 MiB download {int(big['peak_rss_kib']) / 1024:8.1f} MiB")
cpu_curl = float(sys.argv[7]) - float(sys.argv[8])
cpu_service = float(sys.argv[9])
print(f"CPU time (user + system, least of runs)")
print(f"  curl -o                   {cpu_curl:8.3f} s (its start-up {float(sys.argv[8]):.3f} s taken off)")
print(f"  update service            {cpu_service:8.3f} s (receive, write and SHA-256 on its own thread)")
target = lambda measure, figure, condition, met: print(
    f"TARGET {measure}: {figure} (target {condition}): {'met' if met else 'NOT met'}")
target("update download / curl -o", f"{curl / service:.2f}x", ">= 0.8x, with a free core", curl / service >= 0.8)
target("update download / curl | openssl dgst -sha256", f"{fair / service:.2f}x", ">= 1.0x, with a free core",
       fair / service >= 1.0)
# the throttle sends the first block, then at most one every 100 ms, and the end
allowed = 10 * float(big['seconds']) + 2
target("update progress events", f"{big['events']} in {float(big['seconds']):.2f} s",
       "at most 10 per second besides the first and the last", int(big['events']) <= allowed)
growth = (int(big['peak_rss_kib']) - int(small['peak_rss_kib'])) / 1024
target("update peak memory, 200 MiB beside 20 MiB download", f"+{growth:.1f} MiB", "no growth with file size (< 2 MiB)",
       growth < 2)
PY
