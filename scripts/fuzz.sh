#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ and runs each one
# for a bounded time (DKX_FUZZ_SECONDS, 45 by default) on its committed seed
# corpus (tests/fuzz/corpus/<target>/). New inputs go to
# build-fuzz/corpus/<target>/, findings to build-fuzz/findings/<target>/;
# the script fails on the first finding. A finding's input belongs into the
# committed corpus folder once fixed: test_fuzz replays it from then on.
#   scripts/fuzz.sh [target...]      (default: all targets)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${DKX_FUZZ_SECONDS:-45}

cmake -S . -B build-fuzz -DDKX_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target fuzz_all

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for d in tests/fuzz/corpus/*/; do targets+=("$(basename "$d")"); done
fi

failed=0
for t in "${targets[@]}"; do
  work=build-fuzz/corpus/$t
  findings=build-fuzz/findings/$t
  mkdir -p "$work" "$findings"
  log=build-fuzz/fuzz-$t.log
  if build-fuzz/fuzz/fuzz_"$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -print_final_stats=1 -artifact_prefix="$findings/" "$work" tests/fuzz/corpus/"$t" >"$log" 2>&1; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo '?')
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 || true)
    echo "fuzz $t: ${seconds}s, $runs runs, $cov, no finding"
  else
    echo "fuzz $t: FINDING (inputs in $findings/)"
    tail -60 "$log"
    failed=1
  fi
done
exit $failed
