#!/usr/bin/env bash
# Lets an operator run the tool without root: installs the udev rule for the
# boards' USB ids and puts the user in the groups that own the boards
# (plugdev) and the USB-serial adapters of their consoles (dialout).
#
#   scripts/install-udev-rules.sh [user]      (default: the invoking user)
set -euo pipefail
cd "$(dirname "$0")/.."

TARGET_USER="${1:-${SUDO_USER:-$(id -un)}}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

$SUDO install -m 0644 packaging/linux/60-tarvo-boards.rules /etc/udev/rules.d/60-tarvo-boards.rules
$SUDO groupadd -f plugdev
$SUDO usermod -aG plugdev,dialout "$TARGET_USER"
if command -v udevadm >/dev/null 2>&1; then
  $SUDO udevadm control --reload-rules || true
  $SUDO udevadm trigger --subsystem-match=usb --attr-match=idVendor=06cb || true
fi
echo "Done. $TARGET_USER must log out and in again for the new groups to apply."
