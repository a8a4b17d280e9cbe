#!/usr/bin/env bash
# Installs, builds and runs the whole test suite. GUI tests get a private X
# server and every test a private HOME (scripts/test-sandbox.sh). Arguments go to
# ctest: bash scripts/test.sh -L fast runs the quick tier only.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
source scripts/test-sandbox.sh

cd build
xvfb-run -a -s "-screen 0 1280x800x24" ctest --output-on-failure "$@"
