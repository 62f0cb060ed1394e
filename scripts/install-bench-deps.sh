#!/usr/bin/env bash
# Installs the peer tools that bench/compare.py measures our PDF renderer
# against (enscript, a2ps, ghostscript's ps2pdf, cups-filters' texttopdf),
# GNU time for peak memory, and the profilers used to find hot spots.
# Installs only what is missing; works as root or through sudo.
set -euo pipefail

packages=(
  enscript a2ps ghostscript cups-filters time
  qpdf poppler-utils python3 valgrind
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
