#!/usr/bin/env bash
# Builds the PPM decoder's fuzz target (clang, libFuzzer, ASan, UBSan) in
# build-fuzz and runs it for a while on a seed corpus of real streams.
#
# Usage: scripts/fuzz.sh [seconds]   (default 60)
# Inputs that crash land in build-fuzz/fuzz-artifacts/; the corpus grows in
# build-fuzz/fuzz-corpus/ and is reused by the next run. Not part of CI.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
# libFuzzer and the sanitizer runtimes must come from the compiler's own
# version: install clang, read its major version, then add the matching runtime.
bash scripts/install-deps.sh clang
clang_major="$(clang --version | sed -n '1s/.*clang version \([0-9][0-9]*\).*/\1/p')"
if [ -z "$clang_major" ]; then
  echo "fuzz.sh: cannot read the version of clang" >&2
  exit 1
fi
bash scripts/install-deps.sh "libclang-rt-$clang_major-dev"
build=build-fuzz
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g"

cmake -S . -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DQUILL_BUILD_TESTS=OFF -DQUILL_BUILD_BENCH=OFF -DQUILL_BUILD_FUZZ=ON >/dev/null
cmake --build "$build" --target ppm_decode_fuzz -j3

fuzzer="$build/fuzz/ppm_decode_fuzz"
seeds="$build/fuzz-seeds/ppm_decode"
corpus="$build/fuzz-corpus/ppm_decode"
artifacts="$build/fuzz-artifacts"
rm -rf "$seeds"
mkdir -p "$seeds" "$corpus" "$artifacts"
PPM_FUZZ_SEEDS="$seeds" "$fuzzer"

# A stream header may ask for up to 256 MB of model memory; the RSS limit
# keeps several of those (and ASan's quarantine) in bounds. The longest seeds
# (streams whose 1 MB model restarts) are some 32 KB; -max_len leaves room to
# grow them.
"$fuzzer" "$corpus" "$seeds" \
  -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 -timeout=30 \
  -print_final_stats=1 -artifact_prefix="$artifacts/"
