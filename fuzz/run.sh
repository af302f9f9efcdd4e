#!/usr/bin/env bash
# Fuzzes one target for SECONDS from the seeds in its folder (which it never changes, and
# with the folder's dictionary if it has one), and those the build made in WORKDIR/seeds. New inputs go to WORKDIR/corpus and are
# kept between runs; an input that breaks a check goes to WORKDIR/findings and fails the
# run. FUZZ_JOBS=N fuzzes in N processes. Further options go to libFuzzer.
#   fuzz/run.sh FUZZER SECONDS TARGET_FOLDER WORKDIR [LIBFUZZER OPTIONS...]
set -euo pipefail
[ $# -ge 4 ] || { echo "usage: $0 FUZZER SECONDS TARGET_FOLDER WORKDIR [LIBFUZZER OPTIONS...]" >&2; exit 2; }
fuzzer=$1 seconds=$2 folder=$3 work=$4
shift 4
options=(-max_total_time="$seconds" -timeout=60 -rss_limit_mb=4096 -print_final_stats=1
         -artifact_prefix="$work/findings/")
for dict in "$folder"/*.dict; do
  [ -e "$dict" ] && options+=(-dict="$dict")
done
jobs=${FUZZ_JOBS:-1}
[ "$jobs" -gt 1 ] && options+=(-fork="$jobs")
symbolizer=$(command -v llvm-symbolizer-14 || command -v llvm-symbolizer || true)
[ -n "$symbolizer" ] && export ASAN_SYMBOLIZER_PATH="$symbolizer"
mkdir -p "$work/corpus" "$work/findings"
seeds=("$folder/seeds")
[ -d "$work/seeds" ] && seeds+=("$work/seeds")
exec "$fuzzer" "${options[@]}" "$@" "$work/corpus" "${seeds[@]}"
