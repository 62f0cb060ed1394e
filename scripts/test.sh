#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the normal build,
# the whole suite once more under a German locale (numbers in PDFs and logs
# must not change), the whole suite built with the address and
# undefined-behaviour sanitizers, and every libFuzzer target for a bounded
# time (scripts/fuzz.sh); the Debian package is built and checked once, and
# tried on the office test machine (systemd as PID 1 in a container).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
ctest_args=(--output-on-failure -j"$jobs" --timeout 900)
stamp() { echo "== $(date -u +%H:%M:%S) $*"; }

./scripts/install-deps.sh
stamp "build"
./scripts/build.sh
stamp "tests"
ctest --test-dir build "${ctest_args[@]}"
# The Debian package, once: lintian, the unpacked tree, systemd-analyze
# verify, desktop-file-validate, and the unpacked server printing a job.
stamp "package"
./tests/packaging/check-package.sh build
# The office test machine: the package in a container with systemd as
# PID 1 (root made once by debootstrap and cached in build/office-root).
stamp "office test machine"
if [ "$(id -u)" -eq 0 ]; then ./tests/office/office-machine.sh build; else sudo ./tests/office/office-machine.sh build; fi
stamp "tests under de_DE.UTF-8"
LC_ALL=de_DE.UTF-8 LANG=de_DE.UTF-8 ctest --test-dir build "${ctest_args[@]}"

# Sanitizers: a failed check ends the test (halt_on_error); leaks are
# reported except the known ones of the system libraries listed in the
# suppressions file.
stamp "sanitizer build"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDKX_SANITIZE=ON -DDKX_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs"
stamp "tests with sanitizers"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1 \
LSAN_OPTIONS=suppressions="$PWD/scripts/lsan.supp":print_suppressions=0 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build-asan "${ctest_args[@]}"

stamp "fuzzing"
./scripts/fuzz.sh
stamp "done"
