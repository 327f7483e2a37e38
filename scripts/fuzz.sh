#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (AddressSanitizer and
# UndefinedBehaviorSanitizer on) and runs each for a bounded time.
#
#   scripts/fuzz.sh [TARGET...]     (make fuzz runs every target)
#
#   FUZZ_SECONDS  seconds per target (default 60)
#   FUZZ_BUILD    build directory (default build-fuzz)
#   FUZZ_JOBS     parallel build jobs (default: the number of processors)
#
# Each target starts from its committed seed corpus (fuzz/corpus/TARGET)
# and its saved crash inputs (fuzz/regressions/TARGET), with its dictionary
# (fuzz/dict/TARGET.dict), and keeps what it finds in a working corpus
# under the build tree (FUZZ_BUILD/corpus/TARGET), merged down to the inputs
# that add coverage after every run; the committed seeds are never changed. An input that makes a target fail is
# saved under fuzz/regressions/TARGET/, where the replay tests of make test
# pick it up. The exit status is 1 when any target failed.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-60}
build=${FUZZ_BUILD:-build-fuzz}
jobs=${FUZZ_JOBS:-$(nproc 2>/dev/null || echo 2)}
all=()  # every target has a seed corpus of its own
for d in fuzz/corpus/*/; do all+=("$(basename "$d")"); done
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all[@]}")

# clang and its run-time libraries (libFuzzer, the sanitizers).
bash scripts/install-deps.sh fuzz

cmake -S . -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCGIBIND_LIBFUZZER=ON -DCGIBIND_TESTS=OFF -DCGIBIND_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j"$jobs" --target fuzz_targets

# Longest input per target: room for bodies, cookie headers and template
# lines beyond 4096 bytes.
max_len() {
  case "$1" in
    fuzz_accept) echo 12000 ;;
    fuzz_write) echo 20000 ;;
    *) echo 16384 ;;
  esac
}

failed=()
summary=()
for t in "${targets[@]}"; do
  bin="$build/fuzz/$t"
  [ -x "$bin" ] || { echo "no fuzz target $t" >&2; exit 2; }
  work="$build/corpus/$t"
  artifacts="$build/artifacts/$t"
  log="$build/logs/$t.log"
  mkdir -p "$work" "$artifacts" "$(dirname "$log")"
  rm -f "$artifacts"/*
  seeds=(fuzz/corpus/"$t")
  [ -d fuzz/regressions/"$t" ] && seeds+=(fuzz/regressions/"$t")
  dict=()
  [ -f fuzz/dict/"$t".dict ] && dict=(-dict=fuzz/dict/"$t".dict)

  echo "== $t: ${seconds}s"
  status=0
  "$bin" -max_total_time="$seconds" -max_len="$(max_len "$t")" -timeout=10 \
    -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$artifacts/" \
    "${dict[@]}" "$work" "${seeds[@]}" >"$log" 2>&1 || status=$?

  # Keep only the inputs that add coverage.
  merged="$work.merged"
  rm -rf "$merged" && mkdir -p "$merged"
  if "$bin" -merge=1 -max_len="$(max_len "$t")" -timeout=10 "$merged" "$work" \
    >>"$log" 2>&1; then
    rm -rf "$work" && mv "$merged" "$work"
  else
    rm -rf "$merged"
  fi

  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | head -1)
  corpus=$(find "$work" -type f | wc -l)
  if [ "$status" -ne 0 ]; then
    saved=0
    for f in "$artifacts"/*; do
      [ -f "$f" ] || continue
      mkdir -p fuzz/regressions/"$t"
      cp "$f" fuzz/regressions/"$t"/
      echo "   saved fuzz/regressions/$t/$(basename "$f")"
      saved=$((saved + 1))
    done
    grep -m1 -E 'check failed|ERROR: |runtime error' "$log" || true
    echo "   FAILED (status $status, $saved input(s) saved; log: $log)"
    failed+=("$t")
    summary+=("$t: ${runs:-?} runs in ${seconds}s, corpus $corpus, FAILED")
  else
    summary+=("$t: ${runs:-?} runs in ${seconds}s, corpus $corpus, no failure")
  fi
done

echo
printf '%s\n' "${summary[@]}"
if [ ${#failed[@]} -gt 0 ]; then
  echo "failed: ${failed[*]} (inputs under fuzz/regressions/)"
  exit 1
fi
