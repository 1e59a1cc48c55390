#!/usr/bin/env bash
# Configures (once) and builds everything with Ninja into build/.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ ! -f build/build.ninja ]; then
  cmake --preset default
elif grep -q -e '^QUILL_BUILD_TESTS:BOOL=OFF' -e '^QUILL_BUILD_BENCH:BOOL=OFF' build/CMakeCache.txt; then
  # scripts/run.sh configured the programs only: the tests and benchmarks come back.
  cmake --preset default -DQUILL_BUILD_TESTS=ON -DQUILL_BUILD_BENCH=ON
fi
cmake --build --preset default -j "$(nproc)"
