#!/bin/sh
# Installs the Debian packages the build needs, only where they are missing.
# Runs apt-get as root, through sudo where that exists, and otherwise prints
# the exact command for the user to run. Arguments name further packages
# (the fuzz build adds clang and its runtime). dpkg-dev brings
# dpkg-buildflags, whose hardening flags every build starts from, and
# dpkg-shlibdeps for the package's Depends line.
set -eu

PACKAGES="qt6-base-dev qt6-serialport-dev cmake g++ make dpkg-dev $*"
missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
    SUDO=""
elif command -v sudo >/dev/null 2>&1; then
    SUDO="sudo"
else
    echo "Missing packages:$missing" >&2
    echo "Run as root: apt-get update && apt-get install -y$missing" >&2
    exit 1
fi

echo "Installing:$missing"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $missing
