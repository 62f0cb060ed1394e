#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need.
# Installs only what is missing; works as root or through sudo.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  qt6-base-dev libqt6printsupport6 libgl-dev qt6-httpserver-dev qt6-websockets-dev libssl-dev
  zlib1g-dev libjpeg62-turbo-dev
  fonts-liberation fontconfig
  libgtest-dev googletest libbenchmark-dev
  cups cups-client cups-bsd poppler-utils qpdf zbar-tools xvfb xauth x11-utils
  locales imagemagick
  clang libclang-rt-14-dev llvm
  libsystemd-dev systemd dpkg-dev fakeroot file lintian desktop-file-utils dosbox
  chromium chromium-driver python3-selenium python3-prometheus-client
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then SUDO=(); else SUDO=(sudo); fi
  echo "Installing: ${missing[*]}"
  "${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The test suite runs once more under a German locale, where a decimal
# comma would show in numbers written with the C library's formatting.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf8$'; then
  if [ "$(id -u)" -eq 0 ]; then SUDO=(); else SUDO=(sudo); fi
  "${SUDO[@]}" sed -i 's/^# *de_DE.UTF-8 UTF-8/de_DE.UTF-8 UTF-8/' /etc/locale.gen
  "${SUDO[@]}" locale-gen >/dev/null
fi
