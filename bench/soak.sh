#!/usr/bin/env bash
# The long fault soak: 5,000 jobs (or the number given) through the headless
# server with faults coming and going (see tests/e2e/FaultSoak_test.cpp);
# at least 5,000 / 2 seconds, the server prints one job per tick. Needs the
# normal build in build/ (scripts/build.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
DKX_SOAK_JOBS=${1:-5000} DKX_BUILD_DIR="$PWD/build" DKX_SOURCE_DIR="$PWD" \
  build/tests/test_e2e --gtest_filter='FaultSoak.*'
