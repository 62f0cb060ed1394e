#!/usr/bin/env bash
# The long fault soak: 5,000 jobs (or the number given) through two headless
# servers sharing one program folder and one job folder, with faults coming
# and going (see tests/e2e/FaultSoak_test.cpp); jobs are dropped at the rate
# one server prints them (one per tick), so it takes at least 5,000 x 0.45
# seconds. Needs the normal build in build/ (scripts/build.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
DKX_SOAK_JOBS=${1:-5000} DKX_BUILD_DIR="$PWD/build" DKX_SOURCE_DIR="$PWD" \
  build/tests/test_e2e --gtest_filter='FaultSoak.*'
