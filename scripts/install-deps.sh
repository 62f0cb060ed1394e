#!/usr/bin/env bash
# Installs the Debian packages that building and running the programs need,
# and with no argument also what the tests, benchmarks and the package check
# need; with --run only the former. Installs only what is missing; works as
# root or through sudo.
set -euo pipefail

run_only=0
[ "${1:-}" = "--run" ] && run_only=1

# Building and running the server and dkx-render (HarfBuzz's subsetter, the
# font and the sRGB profile for archival PDFs).
packages=(
  build-essential cmake pkg-config
  qt6-base-dev libqt6printsupport6 libgl-dev libssl-dev
  zlib1g-dev libjpeg62-turbo-dev libsystemd-dev
  fonts-liberation fontconfig qt6-translations-l10n
  libharfbuzz-dev fonts-urw-base35 libgs-common
)
# Tests, benchmarks, fuzzing, the package check (the PDF/A validator of
# the shared folder runs on Java with PDFBox) and the office test machine
# (curl asks the web page, python3 reads its answers).
test_packages=(
  libgtest-dev googletest libbenchmark-dev
  cups cups-client cups-bsd poppler-utils qpdf zbar-tools xvfb xauth x11-utils
  locales imagemagick bindfs
  clang libclang-rt-14-dev llvm
  systemd dpkg-dev fakeroot file lintian desktop-file-utils dosbox
  debootstrap systemd-container curl python3 procps
  chromium chromium-driver python3-selenium python3-prometheus-client
  libxml2-utils libsaxonhe-java default-jre-headless libpdfbox2-java libactivation-java libjaxb-api-java
)

[ "$run_only" -eq 1 ] || packages+=("${test_packages[@]}")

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

[ "$run_only" -eq 1 ] && exit 0

# The test suite runs once more under a German locale, where a decimal
# comma would show in numbers written with the C library's formatting.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf8$'; then
  if [ "$(id -u)" -eq 0 ]; then SUDO=(); else SUDO=(sudo); fi
  "${SUDO[@]}" sed -i 's/^# *de_DE.UTF-8 UTF-8/de_DE.UTF-8 UTF-8/' /etc/locale.gen
  "${SUDO[@]}" locale-gen >/dev/null
fi
