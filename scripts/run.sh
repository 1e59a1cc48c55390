#!/usr/bin/env bash
# Installs what is missing, builds, and starts the library server in the
# foreground on its defaults (ports 5764 and 5774, settings in
# build/bin/config.cfg) from the program folder build/bin/; Ctrl+C stops it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
if [ -x build/bin/QuillSvr ]; then
  exec build/bin/QuillSvr "$@"
fi
echo "Everything that exists so far is built in build/; the library server QuillSvr is not built yet."
