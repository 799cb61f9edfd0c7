#!/usr/bin/env bash
# Installs, from the distribution's package archive, whatever of the build dependencies is
# missing, plus any further package names given as arguments. Uses sudo when not root.
#
# Most packages have the same names on every release. What a release splits off differently is
# installed by what is still missing once those are in: Qt's SVG image plugin, which draws the
# theme's images, comes with libqt6svg6 up to Debian 12 (Qt 6.4) and is a package of its own,
# qt6-svg-plugins, from Debian 13 (Qt 6.8) on.
set -euo pipefail

# The check of what a screen reader hears (tests/atspi_status.py) runs the program on Xvfb with a
# D-Bus session of its own, AT-SPI's bus launcher and registry, and reads it through libatspi from
# Debian's python3. Qt's xcb platform plugin comes with libqt6gui6. The release's Python tools
# (release/kestrune_release), tested here too, read with Debian's python3-debian,
# python3-license-expression and python3-pefile.
packages=(build-essential cmake ninja-build qt6-base-dev qt6-svg-dev libqt6svg6 fonts-dejavu-core python3 zlib1g-dev
          python3-debian python3-license-expression python3-pefile
          xvfb dbus-daemon at-spi2-core python3-gi gir1.2-atspi-2.0 "$@")

sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
updated=no

# Installs those of the named packages that are not installed yet.
install_missing() {
    local package missing=()
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$package")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    if [ "$updated" = no ]; then
        "${sudo[@]}" apt-get update -q
        updated=yes
    fi
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
}

install_missing "${packages[@]}"

# Qt's SVG image plugin, in the Qt plugin folder of any architecture.
if ! compgen -G '/usr/lib/*/qt6/plugins/imageformats/libqsvg.so' >/dev/null \
    && ! compgen -G '/usr/lib/qt6/plugins/imageformats/libqsvg.so' >/dev/null; then
    install_missing qt6-svg-plugins
fi
