#!/usr/bin/env bash
# Installs every Debian 12 package that building, running and testing the tool needs.
# Uses sudo when not root; installs nothing when everything is already present.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config ninja-build
  qtbase5-dev qtbase5-dev-tools qttools5-dev qttools5-dev-tools
  libqt5serialport5-dev
  libboost-log-dev libboost-filesystem-dev libboost-thread-dev
  libboost-date-time-dev libboost-system-dev
  libusb-1.0-0-dev libudev-dev
  libssl-dev
  libqt5sql5-sqlite libqt5sql5-psql postgresql postgresql-common
  umockdev libumockdev-dev libglib2.0-dev
  faketime stress-ng tmux
  dbus dbus-x11 xvfb xauth libx11-dev
  pandoc qttranslations5-l10n
  fonts-noto-cjk fonts-font-awesome
  clang libclang-rt-14-dev
  graphviz
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
echo "Installing: ${missing[*]}"
$SUDO apt-get update
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
