#!/usr/bin/env bash
# Pictures of the launcher window in every state a player meets, taken on a
# private X server against a private local publisher service:
#
#   bash scripts/screenshot.sh [FOLDER]      (default: docs/screenshots)
#
# Saves 01-initialising.png ... 13-tray-notice.png into FOLDER and prints FOLDER.
# The launcher is the test build of the shipped start-up (build/tests/bin/
# orvane-test-launcher, message boxes recorded instead of shown), driven
# through its window driver the way a player clicks: the main button, the
# pause button, the gear, the tray. Everything it writes (content, game,
# configuration, HOME) lives in a temporary folder that is removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${ORVANE_BUILD_DIR:-build}
out=$(realpath -m "${1:-docs/screenshots}")

if [ -z "${ORVANE_SHOT_SESSION:-}" ]; then
  if [ ! -x "$BUILD/bin/orvane-publisher" ] || [ ! -x "$BUILD/tests/bin/orvane-test-launcher" ] ||
     ! command -v openbox >/dev/null || ! command -v trayer >/dev/null || ! command -v xdotool >/dev/null; then
    bash scripts/setup.sh
  fi
  mkdir -p "$out"
  # A screen of the window's size: the pictures are the window.
  ORVANE_SHOT_SESSION=1 xvfb-run -a -s "-screen 0 1280x720x24" bash "$0" "$out"
  echo "$out"
  exit 0
fi

# ---- inside the X session -------------------------------------------------
work=$(mktemp -d /tmp/orvane-shots.XXXXXX)
publisher_pid=""
cleanup() {
  [ -n "${L_PID:-}" ] && kill "$L_PID" 2>/dev/null || true
  [ -n "${trayer_pid:-}" ] && kill "$trayer_pid" 2>/dev/null || true
  [ -n "${wm_pid:-}" ] && kill "$wm_pid" 2>/dev/null || true
  [ -n "$publisher_pid" ] && kill "$publisher_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "screenshot: $*" >&2
  echo "last state: ${reply:-none}" >&2
  [ -s "$work/dialogs.txt" ] && { echo "message boxes:" >&2; cat "$work/dialogs.txt" >&2; }
  exit 1
}

# A game large enough that downloading and unpacking can be seen, and that
# stays running long enough to be photographed.
"$BUILD/bin/orvane-publisher" build --content "$work/content" --fresh \
  --game-data-size $((160 * 1024 * 1024)) --volume-size $((40 * 1024 * 1024)) --game-run-ms 15000 >/dev/null
"$BUILD/bin/orvane-publisher" serve --content "$work/content" --port 0 --ready-file "$work/url" \
  >"$work/publisher.log" 2>&1 </dev/null &
publisher_pid=$!
for _ in $(seq 200); do [ -s "$work/url" ] && break; sleep 0.1; done
[ -s "$work/url" ] || fail "the publisher service did not start: $(cat "$work/publisher.log")"

dir="$work/Orvane Launcher"
mkdir -p "$dir"
"$BUILD/bin/orvane-publisher" install --launcher-dir "$dir" --service-url "$(cat "$work/url")" >/dev/null
cp "$BUILD/tests/bin/orvane-test-launcher" "$dir/OrvaneLauncher"
# A fast machine unpacks the sample game in a fraction of a second, too fast to
# photograph: the archiver the launcher runs here holds each of its writes
# back by 30 ms (strace's fault injection), which makes it a few seconds.
archiver=$(readlink -f "$dir/7z")
rm -f "$dir/7z"
printf '#!/bin/sh\nexec strace -f -qq -o /dev/null -e trace=write -e inject=write:delay_exit=30000 "%s" "$@"\n' \
  "$archiver" > "$dir/7z"
chmod +x "$dir/7z"

mkdir -p "$work/home" "$work/runtime" && chmod 700 "$work/runtime"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export XDG_CACHE_HOME="$work/home/.cache" XDG_RUNTIME_DIR="$work/runtime"
export QT_QUICK_BACKEND=software
[ "$(id -u)" -eq 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1
export ORVANE_WINDOW_DRIVER=1 ORVANE_HOLD_STARTUP=1 ORVANE_DIALOG_LOG="$work/dialogs.txt"

coproc L { cd "$dir" && exec ./OrvaneLauncher 2>"$work/launcher.err"; }
L_PID=$L_PID

reply=""
send() {
  printf '%s\n' "$1" >&"${L[1]}" || fail "the launcher is gone (sending $1)"
  IFS= read -r -t 60 reply <&"${L[0]}" || fail "no reply to $1"
}
click() {
  send "click $1"
  [[ $reply == *'"ok":true'* ]] || fail "cannot click $1: $reply"
}
# wait_for SECONDS REGEX...: asks for the state until it matches every regex.
wait_for() {
  local seconds=$1 end
  shift
  end=$((SECONDS + seconds))
  while [ $SECONDS -lt $end ]; do
    send state
    local all=1 p
    for p in "$@"; do [[ $reply =~ $p ]] || all=0; done
    [ $all -eq 1 ] && return 0
    sleep 0.05
  done
  fail "waited ${seconds}s for: $*"
}
shot() {
  sleep "${2:-0.5}" # let the last change paint
  import -window root "$out/$1.png"
}

wait_for 60 '"visible":true'
shot 01-initialising 2
send continue

wait_for 120 '"status":0,' '"buttonEnabled":true'
wait_for 30 '"newsVisible":true'
shot 02-not-installed 1.5

# A limit keeps the download on screen long enough to show its speed.
send "speed-limit 4000"
click showButton
wait_for 60 '"status":1,' '"remain":"00:'
shot 03-downloading 2.5

click downloadControlButton
# Nothing moves while paused: the speed falls to 0 and the time left is unknown.
wait_for 30 '"status":2,' '"speed":"[^"0-9]*0 B/s"' '"remain":"未知"'
shot 04-paused

click downloadControlButton
wait_for 30 '"status":1,'
send "speed-limit 0"
# Part of the archive unpacked (neither 0 nor 100 %), so that the bar shows it,
# and long enough for a time left to be known.
wait_for 300 '"status":5,' '"progress":[1-9][0-9]?,' '"remain":"[0-9]'
shot 05-extracting 0
wait_for 300 '"status":6,'
shot 06-ready

click settingsBtn
wait_for 20 '"settingsVisible":true'
shot 08-settings 2
send scroll-settings
[[ $reply == *'"ok":true'* ]] || fail "cannot scroll the settings page"
shot 09-settings-scrolled 1
send close-settings
wait_for 20 '"settingsVisible":false'

click showButton
wait_for 60 '"status":10,'
# The player clicks the tray icon while the game runs.
send tray
wait_for 10 '"minimized":false'
shot 07-playing 1

# The game ends by itself.
wait_for 60 '"status":6,'

# A game file lost: the check from the settings runs in the main window and
# fetches what is missing (the limit keeps the fetch on screen).
game_file=$(find "$dir/Tessel" -type f -size +1M | sort | head -n 1)
[ -n "$game_file" ] || fail "no game file to lose"
rm -f "$game_file"
send "speed-limit 4000"
send "settings-click verifyGameFilesButton"
[[ $reply == *'"ok":true'* ]] || fail "cannot start the check of the game files"
wait_for 120 '"button":"正在修复"' '"buttonEnabled":false' '"store":"正在[^"]* [1-9][0-9]?%"'
shot 10-repairing 1
wait_for 300 '"repairResult":"已修复'
send "speed-limit 0"
shot 11-repaired 1

# The tray needs a tray host: a window manager and a panel with a tray.
openbox >/dev/null 2>&1 &
wm_pid=$!
sleep 1
trayer --edge bottom --align right --widthtype request --height 32 --SetDockType true \
  --transparent false --tint 0x303030 >/dev/null 2>&1 &
trayer_pid=$!
sleep 2
# The player lets the close button hide the launcher in the tray.
send "settings-choose closeSettingsComboBox 1"
[[ $reply == *'"ok":true'* ]] || fail "cannot choose hiding in the tray"
click closeBtn
# Still shown (minimised) would mean Qt sees no system tray.
wait_for 10 '"visible":false'
sleep 1
# The panel sits in the bottom right corner and holds nothing but the
# launcher's icon: a right click there opens the icon's menu.
read -r screen_w screen_h < <(xdotool getdisplaygeometry)
xdotool mousemove $((screen_w - 16)) $((screen_h - 16)) click 3
sleep 1
shot 12-tray-menu 0.5
xdotool key Escape
sleep 0.5

# Out of sight, a check of the game files ends: a tray message tells it.
send "settings-click verifyGameFilesButton"
[[ $reply == *'"ok":true'* ]] || fail "cannot start the check of the game files"
wait_for 120 '"repairResult":"游戏文件完好"'
shot 13-tray-notice 1

send "tray-menu 打开"
wait_for 10 '"visible":true'
# "退出" in the tray menu ends the launcher.
send "tray-menu 退出"
[[ $reply == *'"ok":true'* ]] || fail "no 退出 in the tray menu"
wait "$L_PID" 2>/dev/null || true
kill "$trayer_pid" "$wm_pid" 2>/dev/null || true
trayer_pid="" wm_pid=""
L_PID=""
if [ -s "$work/dialogs.txt" ]; then
  echo "screenshot: message boxes during the run:" >&2
  cat "$work/dialogs.txt" >&2
fi
