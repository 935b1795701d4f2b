#!/usr/bin/env bash
# Installs what is missing and builds what is out of date. Safe to run again:
# every step checks whether its result is current and skips itself if so.
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$PWD

VENV="${ZV_VENV:-$HOME/.cache/zentavo/backend-venv}"
STAMPS="$ROOT/build/.stamps"
mkdir -p "$STAMPS"

log() { printf '[install %4d s] %s\n' "$SECONDS" "$*"; }

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# --- Debian packages -------------------------------------------------------
DEB_PACKAGES=(
  g++ cmake ninja-build pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev
  libcurl4-openssl-dev nlohmann-json3-dev libbrotli-dev libspdlog-dev libssl-dev
  libgtest-dev googletest
  libxtst-dev xvfb xauth chromium poppler-utils librsvg2-bin fonts-noto-color-emoji fonts-dejavu-core fonts-wqy-zenhei
  python3 python3-venv nodejs npm openssl ca-certificates tzdata
  postgresql
)
missing=()
for p in "${DEB_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# nodejs/npm may come from elsewhere on the machine; only ask Debian when absent.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=(); for p in "${missing[@]}"; do [[ $p == nodejs || $p == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]}")
fi
if [ ${#missing[@]} -gt 0 ]; then
  log "Debian-Pakete: ${missing[*]}"
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
fi

# --- Python venv for the backend --------------------------------------------
req_hash=$(cat backend/requirements.txt backend/requirements-dev.txt 2>/dev/null | sha256sum | cut -c1-16)
if [ ! -x "$VENV/bin/python" ]; then
  log "venv: $VENV"
  mkdir -p "$(dirname "$VENV")"
  python3 -m venv "$VENV"
fi
if [ "$(cat "$VENV/.zv-req" 2>/dev/null)" != "$req_hash" ]; then
  log "Python-Pakete installieren"
  "$VENV/bin/python" -m pip install -q --upgrade pip
  "$VENV/bin/python" -m pip install -q -r backend/requirements.txt
  [ -f backend/requirements-dev.txt ] && "$VENV/bin/python" -m pip install -q -r backend/requirements-dev.txt
  echo "$req_hash" > "$VENV/.zv-req"
fi
# Bytecode ahead of the first start, so the backend does not compile its own
# modules while the window waits (pip has compiled the venv's packages already;
# compileall skips what is up to date).
"$VENV/bin/python" -m compileall -q -j 0 backend/app backend/migrations >/dev/null \
  || log "Bytecode: nicht jede Datei liess sich übersetzen; Python übersetzt sie beim ersten Import"

# --- npm packages and web build ---------------------------------------------
if [ -f package-lock.json ]; then
  lock_hash=$(sha256sum package-lock.json | cut -c1-16)
  if [ ! -d node_modules ] || [ "$(cat node_modules/.zv-lock 2>/dev/null)" != "$lock_hash" ]; then
    log "npm ci"
    npm ci --no-audit --no-fund --loglevel=error
    echo "$lock_hash" > node_modules/.zv-lock
  fi
  # Rebuild the page when any of its sources is newer than the last build.
  web_inputs=(web package.json package-lock.json svelte.config.js vite.config.ts tsconfig.json)
  web_hash=$(find "${web_inputs[@]}" -type f 2>/dev/null -not -name '*.test.ts' -print0 | sort -z \
             | xargs -0 sha256sum | sha256sum | cut -c1-16)
  if [ ! -f backend/static/index.html ] || [ "$(cat "$STAMPS/web" 2>/dev/null)" != "$web_hash" ]; then
    log "Web-Build nach backend/static"
    npm run --silent build
    echo "$web_hash" > "$STAMPS/web"
  fi
fi

# --- host --------------------------------------------------------------------
# ZV_SKIP_HOST=1 leaves the host alone (work on the backend or page only).
if [ -f host/CMakeLists.txt ] && [ "${ZV_SKIP_HOST:-0}" != 1 ]; then
  if [ ! -f build/build.ninja ]; then
    log "Host konfigurieren"
    cmake -S host -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  fi
  if ! cmake --build build -- -j"$(nproc)" > build/.host-build.log 2>&1; then
    tail -n 60 build/.host-build.log >&2
    echo "Host-Build fehlgeschlagen (ganzes Protokoll: build/.host-build.log)" >&2
    exit 1
  fi
fi

# --- desktop entry and icon for the current user -------------------------------
DATA_HOME="${XDG_DATA_HOME:-$HOME/.local/share}"
if [ -f host/icons/icon.png ] && [ -x build/zentavo-desktop ]; then
  icon_dir="$DATA_HOME/icons/hicolor/512x512/apps"
  app_dir="$DATA_HOME/applications"
  mkdir -p "$icon_dir" "$app_dir"
  cmp -s host/icons/icon.png "$icon_dir/zentavo.png" || cp host/icons/icon.png "$icon_dir/zentavo.png"
  entry="[Desktop Entry]
Type=Application
Name=Zentavo
Comment=Online-Banking für Privat und Kleinunternehmen
Exec=$ROOT/run.sh
Icon=zentavo
Terminal=false
Categories=Office;Finance;
"
  [ "$(cat "$app_dir/zentavo.desktop" 2>/dev/null)" == "${entry%$'\n'}" ] || printf '%s' "$entry" > "$app_dir/zentavo.desktop"
fi
log "fertig"
