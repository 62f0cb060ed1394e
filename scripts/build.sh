#!/usr/bin/env bash
# Configures and builds into build/: everything, or with --programs only the
# server and dkx-render (no tests, benchmarks or test tools needed).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = "--programs" ]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
    -DDKX_BUILD_TESTS=OFF -DDKX_BUILD_BENCH=OFF >/dev/null
  cmake --build build -j"$(nproc)" --target kor_dkx dkx-render
else
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
    -DDKX_BUILD_TESTS=ON -DDKX_BUILD_BENCH=ON >/dev/null
  cmake --build build -j"$(nproc)"
fi
