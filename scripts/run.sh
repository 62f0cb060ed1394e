#!/usr/bin/env bash
# Installs what is missing, builds, and starts the server in the run folder
# run/ (outside the sources, ignored by git). A first start copies the sample
# configuration there: slot 1 is the PDF printer, slot 2 the e-mail printer.
# Drop job files (SPL*.1, SPL*.2) into run/DruJobs.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh
mkdir -p run/DruJobs
[ -f run/KOR_DKX.INI ] || cp config/KOR_DKX.INI run/KOR_DKX.INI
cd run
extra=()
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then extra=(/NOGUI); fi
exec ../build/kor_dkx "${extra[@]}" "$@"
