# Sourced by the test scripts: every test gets throw-away HOME, config and
# runtime folders so that nothing of the user's own settings is read or changed,
# and WebEngine and Qt Quick settings that work on a private X server as root.
sandbox=$(mktemp -d /tmp/orvane-tests.XXXXXX)
trap 'rm -rf "$sandbox"' EXIT
mkdir -p "$sandbox/home" "$sandbox/config" "$sandbox/data" "$sandbox/runtime"
chmod 700 "$sandbox/runtime"
export HOME="$sandbox/home" XDG_CONFIG_HOME="$sandbox/config" XDG_DATA_HOME="$sandbox/data"
export XDG_RUNTIME_DIR="$sandbox/runtime"
export QTWEBENGINE_DISABLE_SANDBOX=1 QT_QUICK_BACKEND=software
