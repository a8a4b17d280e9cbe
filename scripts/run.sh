#!/usr/bin/env bash
# Builds the launcher and starts it from build/bin (the launcher's directory,
# with "7z" and "configure.dll" beside it) against the local publisher service:
# scripts/prepare-local.sh builds fresh content, starts the service on
# 127.0.0.1 and writes configure.dll; the service is stopped when the launcher
# exits. Extra arguments go to the launcher.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

root=$(pwd)
if [ -x scripts/prepare-local.sh ]; then
  trap 'bash "$root/scripts/prepare-local.sh" --stop' EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  bash scripts/prepare-local.sh
fi

# Qt WebEngine refuses to start as root with its sandbox on.
if [ "$(id -u)" -eq 0 ]; then
  export QTWEBENGINE_DISABLE_SANDBOX="${QTWEBENGINE_DISABLE_SANDBOX:-1}"
fi

cd build/bin
status=0
if [ -z "${DISPLAY:-}" ]; then
  xvfb-run -a -s "-screen 0 1280x800x24" ./OrvaneLauncher "$@" || status=$?
else
  ./OrvaneLauncher "$@" || status=$?
fi
exit "$status"
