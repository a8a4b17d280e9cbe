#!/usr/bin/env bash
# Builds the launcher and starts it from build/bin (the launcher's directory,
# with "7z" and "configure.dll" beside it). Extra arguments go to the launcher.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
if [ -x scripts/prepare-local.sh ]; then
  bash scripts/prepare-local.sh
fi
cd build/bin
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x800x24" ./OrvaneLauncher "$@"
fi
exec ./OrvaneLauncher "$@"
