#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz and runs each for a
# while, one after the other, from its seeds and regressions (fuzz/README.md).
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]   SECONDS per target (default 30), all targets by default
#
# Exits non-zero when a target crashes, hangs (one input running longer than
# FRAMBIT_FUZZ_TIMEOUT seconds, default 10) or runs out of memory; the input
# that did it is left in build-fuzz/artifacts/, to be added to
# fuzz/regressions/TARGET/. New inputs the fuzzer finds go to
# build-fuzz/corpus/TARGET/, never into the repository.
set -euo pipefail
source "$(dirname "$0")/common.sh"

seconds=${1:-30}
shift || true
ensure_packages
build="$FRAMBIT_ROOT/build-fuzz"
if [ ! -f "$build/build.ninja" ]; then
  CC=clang-14 CXX=clang++-14 cmake -S "$FRAMBIT_ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DFRAMBIT_WERROR=ON -DFRAMBIT_FUZZ=ON -DFRAMBIT_TESTS=OFF >&2
fi
cmake --build "$build" -j "$(nproc)" -t frambit_fuzzers >&2

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for program in "$build"/fuzz-*; do targets+=("${program##*/fuzz-}"); done
fi
mkdir -p "$build/artifacts" "$build/logs"
for target in "${targets[@]}"; do
  mkdir -p "$build/corpus/$target"
  inputs=("$build/corpus/$target" "$FRAMBIT_ROOT/fuzz/corpus/$target")
  [ -d "$FRAMBIT_ROOT/fuzz/regressions/$target" ] && inputs+=("$FRAMBIT_ROOT/fuzz/regressions/$target")
  log="$build/logs/$target.log"
  say "Fuzzing $target for $seconds s (log: $log)"
  status=0
  "$build/fuzz-$target" -max_total_time="$seconds" -timeout="${FRAMBIT_FUZZ_TIMEOUT:-10}" -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" \
    "${inputs[@]}" >"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    tail -n 40 "$log" >&2
    say "fuzz-$target failed; the input is in $build/artifacts/"
    exit 1
  fi
  grep -E '^#[0-9]+ +DONE' "$log" >&2 || true
done
