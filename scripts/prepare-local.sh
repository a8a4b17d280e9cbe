#!/usr/bin/env bash
# Prepares build/bin for a local launcher run against the local publisher
# service: builds the sample content, starts orvane-publisher in the background
# on 127.0.0.1 (a free port unless ORVANE_PUBLISHER_PORT is set) and writes
# build/bin/configure.dll through the installer step so that the launcher asks
# this service. Extra serve options (fault switches, --cdn nginx) can be given
# in ORVANE_PUBLISHER_ARGS, e.g. ORVANE_PUBLISHER_ARGS="--fault drop=200000@1".
#
#   bash scripts/prepare-local.sh [--reuse] [BUILD OPTIONS]   prepare and start the service
#   bash scripts/prepare-local.sh --stop                     stop the service started here before
#
# BUILD OPTIONS go to "orvane-publisher build" (e.g. --game-data-size BYTES
# --volume-size BYTES); without them the small default content is built.
# --reuse keeps content built before with the same options instead of building
# it afresh (large content takes a while to pack).
# scripts/run.sh calls both around the launcher.
set -euo pipefail
cd "$(dirname "$0")/.."

# ORVANE_BUILD_DIR picks another build tree (default: build, as setup.sh makes it).
BUILD=${ORVANE_BUILD_DIR:-build}
BIN=$BUILD/bin
PUBLISHER=$BIN/orvane-publisher
CONTENT=$BUILD/publisher
# Outside the content folder: a fresh build wipes that folder.
STATE=$BUILD/publisher-run
PID_FILE=$STATE/service.pid
URL_FILE=$STATE/service.url

# Stops the service whose pid was recorded here, and only if that pid still
# belongs to an orvane-publisher (a pid can be reused after a reboot).
stop_service() {
  [ -f "$PID_FILE" ] || return 0
  local pid
  pid=$(cat "$PID_FILE")
  rm -f "$PID_FILE" "$URL_FILE"
  if [ -n "$pid" ] && tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -q "orvane-publisher serve"; then
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do
      kill -0 "$pid" 2>/dev/null || return 0
      sleep 0.1
    done
    echo "prepare-local: the publisher service ($pid) did not stop in time" >&2
  fi
}

if [ "${1:-}" = "--stop" ]; then
  stop_service
  exit 0
fi
reuse=0
if [ "${1:-}" = "--reuse" ]; then
  reuse=1
  shift
fi

if [ ! -x "$PUBLISHER" ]; then
  echo "prepare-local: $PUBLISHER is missing; run bash scripts/setup.sh first" >&2
  exit 1
fi
mkdir -p "$STATE"
stop_service

# The options the content was built with, to know whether it can be reused.
ARGS_FILE=$STATE/content.args
wanted="$*"
if [ "$reuse" -eq 1 ] && [ -f "$CONTENT/cdn/game/Package.json" ] && [ -f "$ARGS_FILE" ] \
   && [ "$(cat "$ARGS_FILE")" = "$wanted" ]; then
  echo "prepare-local: reusing the content in $CONTENT (built with: ${wanted:-defaults})"
  rm -f "$STATE/content.new"
else
  rm -f "$ARGS_FILE"
  "$PUBLISHER" build --content "$CONTENT" --fresh "$@"
  printf '%s' "$wanted" >"$ARGS_FILE"
  # Tells run.sh that a game installed from earlier content no longer matches.
  touch "$STATE/content.new"
fi

read -r -a extra_args <<<"${ORVANE_PUBLISHER_ARGS:-}"
"$PUBLISHER" serve --content "$CONTENT" --port "${ORVANE_PUBLISHER_PORT:-0}" --ready-file "$URL_FILE" \
  "${extra_args[@]}" >"$STATE/service.log" 2>&1 </dev/null &
echo $! >"$PID_FILE"

for _ in $(seq 200); do
  [ -s "$URL_FILE" ] && break
  if ! kill -0 "$(cat "$PID_FILE")" 2>/dev/null; then
    echo "prepare-local: the publisher service did not start:" >&2
    cat "$STATE/service.log" >&2
    rm -f "$PID_FILE"
    exit 1
  fi
  sleep 0.1
done
if [ ! -s "$URL_FILE" ]; then
  echo "prepare-local: the publisher service did not report its address in time" >&2
  stop_service
  exit 1
fi
url=$(cat "$URL_FILE")

"$PUBLISHER" install --launcher-dir "$BIN" --service-url "$url"
echo "publisher service: $url (pid $(cat "$PID_FILE"), log $STATE/service.log, reports $CONTENT/logs/reports.jsonl)"
