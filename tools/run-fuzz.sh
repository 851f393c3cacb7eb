#!/bin/sh
# Runs every fuzz target of a fuzz build for a while, a few at a time, each
# over its build corpus and its seeds; prints one line per target with the
# inputs it ran, and fails when any target found a fault (its crash file is
# then in build-fuzz/fuzz_runs/).
# Usage: tools/run-fuzz.sh BUILD_DIR SECONDS JOBS
set -eu
build=$(cd "$1" && pwd) seconds=$2 jobs=$3
src=$(cd "$(dirname "$0")/.." && pwd)
runs="$build/fuzz_runs"
mkdir -p "$runs"
for exe in "$build"/bin/fuzz/*_fuzz; do
  [ -x "$exe" ] || continue
  name=$(basename "$exe")
  seeds=$(find "$src" -path "$src/build*" -prune -o -type d -name "$name" -path "*/fuzz_corpus/*" -print | head -n 1)
  mkdir -p "$build/fuzz_corpus/$name"
  echo "$exe $name $seeds"
done | xargs -P "$jobs" -L 1 sh -c '
  exe=$0 name=$1 seeds=$2
  cd "'"$runs"'" && "$exe" -max_total_time='"$seconds"' -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$name-" "'"$build"'/fuzz_corpus/$name" $seeds >"$name.log" 2>&1
  status=$?
  runs=$(grep -o "stat::number_of_executed_units: *[0-9]*" "$name.log" | grep -o "[0-9]*$")
  echo "$name: ${runs:-?} inputs, exit $status"
  exit $status'
