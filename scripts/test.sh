#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (once more under a
# German locale for the number formatting of the PDF writer).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh
ctest --test-dir build --output-on-failure -j"$(nproc)" --timeout 600
LC_ALL=de_DE.UTF-8 LANG=de_DE.UTF-8 ctest --test-dir build --output-on-failure -j"$(nproc)" --timeout 600 -R 'Pdf|pdf'
