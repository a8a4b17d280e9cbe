#!/usr/bin/env bash
# Installs, builds and runs the whole test suite. GUI tests get a private X
# server; every test gets throw-away HOME, config and runtime folders so that
# nothing of the user's own settings is read or changed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

sandbox=$(mktemp -d /tmp/orvane-tests.XXXXXX)
trap 'rm -rf "$sandbox"' EXIT
mkdir -p "$sandbox/home" "$sandbox/config" "$sandbox/data" "$sandbox/runtime"
chmod 700 "$sandbox/runtime"
export HOME="$sandbox/home" XDG_CONFIG_HOME="$sandbox/config" XDG_DATA_HOME="$sandbox/data"
export XDG_RUNTIME_DIR="$sandbox/runtime"
export QTWEBENGINE_DISABLE_SANDBOX=1 QT_QUICK_BACKEND=software

cd build
xvfb-run -a -s "-screen 0 1280x800x24" ctest --output-on-failure "$@"
