#!/usr/bin/env bash
# Installs what building and running need, builds the programs and the modules
# they load (not the tests or benchmarks: scripts/test.sh adds those), and
# starts the library server in the foreground on its defaults (ports 5764 and
# 5774, settings in build/bin/config.cfg) from the program folder build/bin/;
# Ctrl+C stops it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --run
if [ ! -f build/build.ninja ]; then
  # A first build without the tests; scripts/build.sh turns them on again.
  cmake --preset default -DQUILL_BUILD_TESTS=OFF -DQUILL_BUILD_BENCH=OFF
fi
# The two programs, the modules they load and their files in build/bin/.
cmake --build build -j "$(nproc)" --target QuillSvr Quillary QuillAPI Dravik Zintra quill_resources
exec build/bin/QuillSvr "$@"
