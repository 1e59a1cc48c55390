#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Idempotent: only
# missing packages are installed, and the package lists are refreshed only then.
#
#   install-deps.sh [--run] [package...]
#
# --run: only what building and running the programs need (scripts/run.sh);
# without it also what only the tests and benchmarks use (scripts/test.sh):
# GoogleTest, Google Benchmark, LibreOffice, Crypto++, OpenSSL, SQLite,
# SQLCipher, the archivers the oracles call, and the fonts of a desktop that
# prints (URW's PostScript fonts, which stand in for "Arial" and "Times New
# Roman") and reads Chinese (Noto CJK), so that the tests meet the fonts of a
# real desktop and not only the few the programs need. Extra package names
# given as arguments are installed the same way (the fuzz script asks for
# clang this way).
set -euo pipefail

run_packages=(
  build-essential cmake ninja-build pkg-config lld
  zlib1g-dev libminizip-dev libmd-dev libpugixml-dev libasio-dev libpcre2-dev libicu-dev
  qt6-base-dev qt6-base-private-dev qt6-webengine-dev qt6-translations-l10n
  fonts-wqy-microhei fonts-dejavu-core
  libsodium-dev
  python3 unicode-data
)
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev
  libreoffice-writer-nogui poppler-utils
  libcrypto++-dev libssl-dev
  libsqlite3-dev libsqlcipher-dev
  zip unzip
  gzip bzip2 xz-utils
  fonts-urw-base35 fonts-noto-cjk
)

if [ "${1:-}" = "--run" ]; then
  shift
  packages=("${run_packages[@]}" "$@")
else
  packages=("${run_packages[@]}" "${test_packages[@]}" "$@")
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
