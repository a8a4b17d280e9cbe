#!/usr/bin/env bash
# Runs the launcher against the local publisher service on a private X server
# and saves a picture of the screen, to see the window as a user does.
#
#   bash scripts/screenshot.sh [OUT.png] [SECONDS]
#
# Needs a built tree (scripts/setup.sh). The launcher runs with a throw-away
# HOME; WebEngine runs without its sandbox when started as root.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-build/launcher-screenshot.png}")
wait_s=${2:-8}

bash scripts/prepare-local.sh >/dev/null
trap 'bash scripts/prepare-local.sh --stop' EXIT

sandbox=$(mktemp -d /tmp/orvane-shot.XXXXXX)
mkdir -p "$sandbox/home" "$sandbox/runtime" && chmod 700 "$sandbox/runtime"
export HOME="$sandbox/home" XDG_RUNTIME_DIR="$sandbox/runtime" XDG_CONFIG_HOME="$sandbox/home/.config"
[ "$(id -u)" -eq 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1

xvfb-run -a -s "-screen 0 1280x720x24" bash -c '
  build/bin/OrvaneLauncher & pid=$!
  sleep "$1"
  import -window root "$2"
  kill "$pid"; wait "$pid" || true
' _ "$wait_s" "$out"
rm -rf "$sandbox"
echo "$out"
