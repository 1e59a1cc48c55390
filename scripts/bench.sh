#!/usr/bin/env bash
# Installs what is missing, builds, runs every benchmark in build/bench/ (or only those named as
# arguments, e.g. `bash scripts/bench.sh envelope_bench`) one after another, and ends with the
# table of verdicts: each goal's ratio, the goal, HOLDS or MISSES. Each benchmark's full output
# is kept in build/bench/logs/. Exits non-zero when a benchmark fails to run; a goal that misses
# is reported, not a failure.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh

# Benchmarks of widgets need no display.
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"

if [ $# -gt 0 ]; then
  programs=()
  for name in "$@"; do programs+=("build/bench/$(basename "$name")"); done
else
  programs=()
  for p in build/bench/*; do
    [ -f "$p" ] && [ -x "$p" ] && programs+=("$p")
  done
fi
if [ ${#programs[@]} -eq 0 ]; then
  echo "No benchmarks in build/bench/." >&2
  exit 1
fi

mkdir -p build/bench/logs
verdicts=()
failed=()
summary=()
start=$SECONDS
for p in "${programs[@]}"; do
  name=$(basename "$p")
  log="build/bench/logs/$name.txt"
  echo
  echo "=== $name"
  began=$SECONDS
  rm -f "$log"
  if [ -x "$p" ] && "$p" 2>&1 | tee "$log"; then
    summary+=("$(printf '%-20s %4d s' "$name" $((SECONDS - began)))")
  else
    failed+=("$name")
    summary+=("$(printf '%-20s %4d s  FAILED' "$name" $((SECONDS - began)))")
  fi
  if [ -f "$log" ]; then
    while IFS= read -r line; do verdicts+=("$line"); done < <(grep '^VERDICT ' "$log" || true)
  fi
done

echo
echo "=== Time per benchmark (total $((SECONDS - start)) s)"
printf '%s\n' "${summary[@]}"
echo
echo "=== Verdicts"
if [ ${#verdicts[@]} -gt 0 ]; then
  printf '%s\n' "${verdicts[@]}"
else
  echo "(none)"
fi
if [ ${#failed[@]} -gt 0 ]; then
  echo
  echo "Failed to run: ${failed[*]} (see build/bench/logs/)" >&2
  exit 1
fi
