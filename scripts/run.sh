#!/usr/bin/env bash
# The launcher on this machine, against the local publisher service:
# installs what is missing and builds (scripts/setup.sh), builds the sample
# game's content, starts the service on 127.0.0.1 (scripts/prepare-local.sh),
# and runs build/bin/OrvaneLauncher, the launcher directory with "7z" and
# "configure.dll" beside it. The service stops when the launcher does.
#
#   bash scripts/run.sh [--small] [--fresh] [--keep-running] [--shot-after S] [-- LAUNCHER ARGS]
#
#   --small          a game of a few MiB instead of the default 320 MiB in 64 MiB volumes
#   --fresh          new content and a new installation: the game installed in build/bin
#                    and the launcher's stored state are removed first
#   --keep-running   without a display: keep the launcher running after the screenshot
#                    until Ctrl+C (default: stop it after the screenshot)
#   --shot-after S   without a display: seconds before the screenshot (default 20)
#
# With a display the window opens on it and the script ends with the launcher.
# Without one (a server, a container) the launcher runs on a private X server
# (Xvfb); nobody can click there, so by default the script saves a screenshot
# of the window, prints its path and stops the launcher.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

small=0 fresh=0 keep=0 shot_after=20
launcher_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --small) small=1 ;;
    --fresh) fresh=1 ;;
    --keep-running) keep=1 ;;
    --shot-after) shift; shot_after=${1:?--shot-after needs seconds} ;;
    --) shift; launcher_args=("$@"); break ;;
    -h|--help) sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "run.sh: unknown option $1 (see bash scripts/run.sh --help)" >&2; exit 2 ;;
  esac
  shift
done

bash scripts/setup.sh

bin=$root/build/bin
state=$root/build/publisher-run
content_args=()
if [ "$small" -eq 0 ]; then
  # Large enough to watch the download, in several volumes.
  content_args=(--game-data-size $((320 * 1024 * 1024)) --volume-size $((64 * 1024 * 1024)))
fi
reuse=(--reuse)
[ "$fresh" -eq 1 ] && reuse=()

trap 'bash "$root/scripts/prepare-local.sh" --stop' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
bash scripts/prepare-local.sh "${reuse[@]}" "${content_args[@]}"

if [ -f "$state/content.new" ]; then
  # A game installed from other content would not match the new manifest.
  rm -rf "$bin/Tessel" "$bin/temp"
  "$bin/orvane-publisher" install --launcher-dir "$bin" --service-url "$(cat "$state/service.url")" --fresh >/dev/null
  rm -f "$state/content.new"
fi

# Qt WebEngine refuses to start as root with its sandbox on.
if [ "$(id -u)" -eq 0 ]; then
  export QTWEBENGINE_DISABLE_SANDBOX="${QTWEBENGINE_DISABLE_SANDBOX:-1}"
fi

where() {
  echo
  echo "Logs and reports:"
  echo "  launcher log:      $bin/OrvaneLauncher.log"
  echo "  local failure log: orvane.log in ${XDG_DATA_HOME:-$HOME/.local/share}/TesselLauncher (OrvaneLauncher when the configuration cannot be loaded)"
  echo "  updater log:       $bin/orvaneUpdater.log (after a launcher update)"
  echo "  publisher log:     $state/service.log"
  echo "  published reports: $root/build/publisher/logs/reports.jsonl (one JSON line per report)"
  echo "  game folder:       $bin/Tessel (downloads in $bin/temp)"
}
where

cd "$bin"
status=0
if [ -n "${DISPLAY:-}" ]; then
  ./OrvaneLauncher "${launcher_args[@]}" || status=$?
else
  shot=$root/build/run-screenshot.png
  echo
  echo "No display: the launcher runs on a private X server (Xvfb)."
  if [ "$keep" -eq 1 ]; then
    echo "A screenshot follows in ${shot_after}s; the launcher then keeps running. Stop it with Ctrl+C."
  else
    echo "A screenshot follows in ${shot_after}s, then the launcher is stopped (--keep-running keeps it)."
    echo "Pictures of every state, installation included: bash scripts/screenshot.sh FOLDER"
  fi
  QT_QUICK_BACKEND="${QT_QUICK_BACKEND:-software}" \
  xvfb-run -a -s "-screen 0 1280x720x24" bash -c '
    ./OrvaneLauncher "${@:4}" & pid=$!
    trap "kill \$pid 2>/dev/null" INT TERM
    for _ in $(seq "$1"); do kill -0 "$pid" 2>/dev/null || break; sleep 1; done
    if kill -0 "$pid" 2>/dev/null; then
      import -window root "$2" && echo "screenshot: $2"
    fi
    if [ "$3" -eq 1 ]; then
      wait "$pid"
    else
      kill "$pid" 2>/dev/null
      wait "$pid"
    fi
  ' _ "$shot_after" "$shot" "$keep" "${launcher_args[@]}" || status=$?
fi
where
exit "$status"
