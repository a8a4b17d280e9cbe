#!/usr/bin/env bash
# Installs every Debian package the build, the programs and the tests need, then
# configures and builds the whole project into build/ with warnings as errors.
# Safe to run again. --packages-only stops after the packages (scripts/sanitize.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  cmake g++ pkg-config make
  qtbase5-dev qtwebengine5-dev qtdeclarative5-dev qtquickcontrols2-5-dev
  qml-module-qtquick2 qml-module-qtquick-controls2 qml-module-qtquick-layouts
  qml-module-qtquick-window2 qml-module-qtquick-templates2
  libgl1-mesa-dri libglx-mesa0
  libcrypto++-dev libcpp-httplib-dev libssl-dev 7zip p7zip-full
  xvfb xauth fonts-noto-cjk imagemagick
  openssl curl aria2 nginx-light xxd procps strace
  libc-l10n zlib1g-dev qttranslations5-l10n openbox xdotool trayer
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}" </dev/null
fi

[ "${1:-}" = "--packages-only" ] && exit 0

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_WERROR=ON
cmake --build build -j"$(nproc)"
