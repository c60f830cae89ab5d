#!/bin/sh
# Runs every fuzzer of a build for SECONDS each on a copy of its seed corpus.
# Usage: fuzz/run.sh BUILD_DIR [SECONDS]
set -eu

build=${1:?usage: fuzz/run.sh BUILD_DIR [SECONDS]}
seconds=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

status=0
for pair in fuzz_parse_command:parse_command fuzz_options_file:options_file fuzz_log_reader:log_reader; do
  fuzzer=${pair%%:*}
  corpus=${pair#*:}
  binary=$build/fuzz/$fuzzer
  if [ ! -x "$binary" ]; then
    echo "run.sh: $binary not built (configure with clang and -DVANTOR_FUZZ=ON)" >&2
    exit 2
  fi
  mkdir -p "$work/$corpus" "$work/artifacts-$corpus"
  cp "$here/corpus/$corpus"/* "$work/$corpus/"
  echo "== $fuzzer: $seconds s"
  if "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -dict="$here/$corpus.dict" \
       -print_final_stats=1 -artifact_prefix="$work/artifacts-$corpus/" \
       "$work/$corpus" >"$work/$fuzzer.log" 2>&1; then
    tail -n 12 "$work/$fuzzer.log"
  else
    echo "run.sh: $fuzzer failed" >&2
    tail -n 60 "$work/$fuzzer.log" >&2
    mkdir -p "$build/fuzz/crashes"
    for artifact in "$work/artifacts-$corpus"/*; do
      [ -e "$artifact" ] || continue
      cp "$artifact" "$build/fuzz/crashes/"
      echo "crashing input kept as $build/fuzz/crashes/$(basename "$artifact") (hex):" >&2
      od -A d -t x1 "$artifact" | head -n 40 >&2
    done
    status=1
  fi
done
exit $status
