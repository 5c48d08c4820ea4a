#!/usr/bin/env bash
# Installs what is missing on a fresh Debian 12 machine (as root): compilers, Qt 6, test and benchmark
# libraries, Qt's own Chinese translations and a CJK font so every Chinese text and button renders, Xvfb for
# running without a display, and PostgreSQL (its client library for the MAC pool; its server for the tests,
# which start a private one of their own), cpp-httplib for the line's view in the administrator's tool, and
# Chromium for the line view's browser test and picture.
set -euo pipefail
packages=(
    build-essential cmake ninja-build ccache pkg-config
    qt6-base-dev qt6-serialport-dev qt6-translations-l10n libgl-dev
    libgtest-dev libgmock-dev googletest libbenchmark-dev
    clang libclang-rt-14-dev clang-format
    fonts-noto-cjk xvfb xauth x11-apps imagemagick xdotool
    libpq-dev postgresql
    libcpp-httplib-dev chromium
)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
