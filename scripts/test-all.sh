#!/usr/bin/env bash
# make test: every step runs, whatever the one before gave, and the last
# line counts every test that ctest ran in the three builds and every
# check besides (the format check), as
#
#   N passed, N failed, N skipped
#
# with each skipped test and the reason it gave listed above it. Exits
# non-zero when anything failed. Each step's output is shown as it runs
# and kept in build-logs/STEP.log.
#
#   scripts/test-all.sh MAIN_BUILD_DIR     (the Makefile passes $(BUILD))
set -uo pipefail
cd "$(dirname "$0")/.."
main_build=${1:-build}
make=${MAKE:-make}
mkdir -p build-logs

passed=0 failed=0 skipped=0
failures=() skips=()

# The reason a skipped test gave: GoogleTest's line after "Skipped", or a
# script's "SKIP: ..." line, from the log of the build's last ctest run.
skip_reason() { # build-dir test-name
  awk -v want="$2" '
    /^[0-9]+\/[0-9]+ Test: / { sub(/^[0-9]+\/[0-9]+ Test: /, ""); cur = $0; next }
    cur != want { next }
    after_skipped && NF { print; exit }
    /: Skipped$/ { after_skipped = 1; next }
    /^SKIP: / { sub(/^SKIP: /, ""); print; exit }
  ' "$1/Testing/Temporary/LastTest.log" 2>/dev/null
}

# A ctest step: make TARGET, which builds BUILD_DIR and runs ctest there.
ctest_step() { # name make-target build-dir
  local name=$1 log="build-logs/$1.log" summary total nfailed nskipped t
  echo "=== $name: make $2"
  "$make" --no-print-directory "$2" 2>&1 | tee "$log"
  summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+$' "$log" | tail -1)
  if [ -z "$summary" ]; then
    failed=$((failed + 1))
    failures+=("$name: the build or ctest did not run to its end (see $log)")
    return
  fi
  nfailed=$(sed -E 's/.* ([0-9]+) tests? failed.*/\1/' <<<"$summary")
  total=$(sed -E 's/.* out of ([0-9]+)$/\1/' <<<"$summary")
  nskipped=0
  while IFS= read -r t; do
    [ -n "$t" ] || continue
    nskipped=$((nskipped + 1))
    skips+=("$name: $t: $(skip_reason "$3" "$t")")
  done < <(sed -n '/^The following tests did not run:/,/^$/p' "$log" |
    sed -nE 's/^\s*[0-9]+ - (.*) \((Skipped|Disabled)\)$/\1/p')
  passed=$((passed + total - nfailed - nskipped))
  failed=$((failed + nfailed))
  skipped=$((skipped + nskipped))
  [ "$nfailed" -eq 0 ] || failures+=("$name: $nfailed test(s) failed (see $log)")
}

check_step() { # name make-target
  echo "=== $1: make $2"
  if "$make" --no-print-directory "$2" 2>&1 | tee "build-logs/$1.log"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    failures+=("$1: failed (see build-logs/$1.log)")
  fi
}

ctest_step main test-main "$main_build"
ctest_step asan test-asan build-asan
ctest_step m32 test-m32 build-m32
check_step format check-format

echo
echo "=== make test"
for s in "${skips[@]+"${skips[@]}"}"; do echo "skipped: $s"; done
for f in "${failures[@]+"${failures[@]}"}"; do echo "failed: $f"; done
echo "$passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
