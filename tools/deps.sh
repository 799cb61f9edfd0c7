#!/usr/bin/env bash
# Installs, from the distribution's package archive, whatever of the build dependencies is
# missing, plus any further package names given as arguments. Uses sudo when not root.
set -euo pipefail

packages=(build-essential cmake ninja-build qt6-base-dev qt6-svg-dev libqt6svg6 fonts-dejavu-core "$@")
missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
