#!/usr/bin/env bash
# Runs the project's benchmarks: each hot path beside a memcpy of the same
# bytes (the x_memcpy column is the ratio of the two times).
#   scripts/bench.sh [BUILD_DIR] [benchmark options...]
set -euo pipefail
build=${1:-build}
shift || true
exec "$build/bench/cgibind_bench" --benchmark_counters_tabular=true "$@"
