#!/usr/bin/env bash
# Installs what is missing, builds, and starts the library server on its
# embedded defaults from the program folder build/bin/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
if [ -x build/bin/QuillSvr ]; then
  exec build/bin/QuillSvr -platform offscreen "$@"
fi
echo "Everything that exists so far is built in build/; the library server QuillSvr is not built yet."
