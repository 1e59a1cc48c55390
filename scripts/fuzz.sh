#!/usr/bin/env bash
# Builds a fuzz target (clang, libFuzzer, ASan, UBSan) in build-fuzz and runs
# it for a while on a seed corpus the target writes itself.
#
# Usage: scripts/fuzz.sh [seconds] [target] [jobs]   (default 60, ppm_decode, 1)
# Targets: ppm_decode (the readers of stored PPM values), container_read (the
# container reader on damaged images), rtf_load (a node body read into the
# rich-edit control, laid out and painted offscreen), rtf_roundtrip (a body
# read, written and read again).
# Inputs that crash land in build-fuzz/fuzz-artifacts/; the corpus grows in
# build-fuzz/fuzz-corpus/<target>/ and is reused by the next run. Not part of CI.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
target="${2:-ppm_decode}"
jobs="${3:-1}"
case "$target" in
  # A stream header may ask for up to 256 MB of model memory; the RSS limit
  # keeps several of those (and ASan's quarantine) in bounds. The longest seeds
  # (streams whose 1 MB model restarts) are some 32 KB; -max_len leaves room to
  # grow them.
  ppm_decode) seed_var=PPM_FUZZ_SEEDS; max_len=65536 ;;
  # The seed images are some 14 KB.
  container_read) seed_var=CONTAINER_FUZZ_SEEDS; max_len=32768 ;;
  # The RTF targets start from the reader's test fixtures, bodies of real size
  # (richedit/fuzz/make_seeds.py: long mixed text, a large table, deep
  # nesting, pictures, lists, objects; each below 64 KiB) and the dictionary
  # of control words. Qt keeps caches (fonts, glyphs) for the whole process,
  # which the leak check would take for leaks of each input.
  rtf_load|rtf_roundtrip) seed_var=""; max_len=131072 ;;
  *) echo "fuzz.sh: unknown target $target (ppm_decode, container_read, rtf_load, rtf_roundtrip)" >&2
     exit 2 ;;
esac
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
# The cipher's tables are computed at compile time, beyond clang's default
# budget of constexpr steps.
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g -fconstexpr-steps=100000000"

cmake -S . -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DQUILL_BUILD_TESTS=OFF -DQUILL_BUILD_BENCH=OFF -DQUILL_BUILD_FUZZ=ON >/dev/null
cmake --build "$build" --target "${target}_fuzz" -j3

fuzzer="$build/fuzz/${target}_fuzz"
seeds="$build/fuzz-seeds/$target"
corpus="$build/fuzz-corpus/$target"
artifacts="$build/fuzz-artifacts"
rm -rf "$seeds"
mkdir -p "$seeds" "$corpus" "$artifacts"
extra=()
if [ -n "$seed_var" ]; then
  env "$seed_var=$seeds" "$fuzzer"
else
  find richedit/tests/fixtures -type f -name '*.rtf' -exec cp {} "$seeds/" \;
  python3 richedit/fuzz/make_seeds.py "$seeds"
  # Without -len_control=0 libFuzzer creeps up from the shortest inputs and
  # never tries anything near the seeds' size in a run of an hour.
  extra=(-dict=richedit/fuzz/rtf.dict -len_control=0)
  export ASAN_OPTIONS="detect_leaks=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
fi
if [ "$jobs" -gt 1 ]; then
  # Each job writes its log to fuzz-<n>.log in the current folder.
  extra+=(-jobs="$jobs" -workers="$jobs")
fi

"$fuzzer" "$corpus" "$seeds" \
  -max_total_time="$seconds" -max_len="$max_len" -rss_limit_mb=2048 -timeout=30 \
  -print_final_stats=1 -artifact_prefix="$artifacts/" "${extra[@]}"
