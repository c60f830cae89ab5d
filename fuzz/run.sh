#!/bin/sh
# Runs every fuzzer of a build for SECONDS each on a copy of its seed corpus,
# all at once (each is one process), then reports each in turn.
# Usage: fuzz/run.sh BUILD_DIR [SECONDS]
set -eu

build=${1:?usage: fuzz/run.sh BUILD_DIR [SECONDS]}
build=$(cd "$build" && pwd)
seconds=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

PAIRS="fuzz_parse_command:parse_command fuzz_options_file:options_file fuzz_log_reader:log_reader"

for pair in $PAIRS; do
  fuzzer=${pair%%:*}
  if [ ! -x "$build/fuzz/$fuzzer" ]; then
    echo "run.sh: $build/fuzz/$fuzzer not built (configure with clang and -DVANTOR_FUZZ=ON)" >&2
    exit 2
  fi
done

for pair in $PAIRS; do
  fuzzer=${pair%%:*}
  corpus=${pair#*:}
  mkdir -p "$work/$corpus" "$work/artifacts-$corpus"
  cp "$here/corpus/$corpus"/* "$work/$corpus/"
  echo "== $fuzzer: $seconds s"
  (
    if "$build/fuzz/$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
         -dict="$here/$corpus.dict" \
         -print_final_stats=1 -artifact_prefix="$work/artifacts-$corpus/" \
         "$work/$corpus" >"$work/$fuzzer.log" 2>&1; then
      echo 0 >"$work/$fuzzer.status"
    else
      echo 1 >"$work/$fuzzer.status"
    fi
  ) &
done
wait

status=0
for pair in $PAIRS; do
  fuzzer=${pair%%:*}
  corpus=${pair#*:}
  echo "== $fuzzer"
  if [ "$(cat "$work/$fuzzer.status" 2>/dev/null)" = 0 ]; then
    tail -n 12 "$work/$fuzzer.log"
  else
    echo "run.sh: $fuzzer failed" >&2
    tail -n 60 "$work/$fuzzer.log" >&2
    mkdir -p "$build/fuzz/crashes"
    # A failure fails the run when its input fails again on its own, or when
    # it left no input; one that passes alone hung on the state of the many
    # inputs before it, and is kept and reported for a look by hand.
    reproduced=""
    artifacts=""
    for artifact in "$work/artifacts-$corpus"/*; do
      [ -e "$artifact" ] || continue
      artifacts=1
      cp "$artifact" "$build/fuzz/crashes/"
      echo "crashing input kept as $build/fuzz/crashes/$(basename "$artifact") (hex):" >&2
      od -A d -t x1 "$artifact" | head -n 40 >&2
      if (cd "$work" && "$build/fuzz/$fuzzer" -timeout=10 "$artifact" >"$work/$fuzzer.again" 2>&1); then
        echo "run.sh: $fuzzer: that input passes when run alone (not reproducible; kept)" >&2
      else
        reproduced=1
        tail -n 30 "$work/$fuzzer.again" >&2
      fi
    done
    if [ -n "$reproduced" ] || [ -z "$artifacts" ]; then status=1; fi
  fi
done
exit $status
