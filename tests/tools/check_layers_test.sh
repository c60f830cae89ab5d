#!/bin/sh
# tools/check-layers.sh on a copy of the tree: the clean copy passes, and each
# planted include that breaks the layer rule fails the check, which names the
# file and line. Usage: check_layers_test.sh SOURCE_DIR
set -eu
source_dir=$1
check=$source_dir/tools/check-layers.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fresh_copy() {
  rm -rf "$work/tree"
  mkdir -p "$work/tree"
  cp -R "$source_dir/src" "$source_dir/cmake" "$work/tree/"
  mkdir -p "$work/tree/src/reader"  # a program on top of the layers
}

if ! "$check" "$source_dir" >"$work/out" 2>&1; then
  echo "FAIL: the tree itself does not pass:"; cat "$work/out"; failures=$((failures + 1))
fi

# file|line to add|what it shows
while IFS='|' read -r file planted what; do
  [ -n "$file" ] || continue
  fresh_copy
  if ! "$check" "$work/tree" >/dev/null 2>&1; then
    echo "FAIL ($what): the fresh copy does not pass"; failures=$((failures + 1)); continue
  fi
  { printf '%s\n' "$planted"; cat "$work/tree/$file"; } >"$work/planted" && mv "$work/planted" "$work/tree/$file"
  if "$check" "$work/tree" >"$work/out" 2>&1; then
    echo "FAIL ($what): the check passed with $planted in $file"; failures=$((failures + 1))
  elif ! grep -q "^$file:1: " "$work/out"; then
    echo "FAIL ($what): the report does not name $file:1:"; cat "$work/out"; failures=$((failures + 1))
  else
    echo "ok: $what"
  fi
done <<'CASES'
src/report/status.cpp|#include "engine/driver.h"|report includes engine (quoted)
src/core/settings.h|#include <report/log.h>|core includes report (angle brackets)
src/platform/files.cpp|#  include "core/settings.h"|platform includes core (spaced directive)
src/engine/copy.cpp|#include "intake/parser.h"|engine includes intake
src/intake/parser.cpp|#include "reader/reader.h"|a layer includes a program on top
src/report/log.cpp|#include "../engine/driver.h"|a relative path out of the folder
src/engine/driver.cpp|#include "src/intake/entry.h"|a path through src/
src/engine/compare.cpp|#include "support/temp_dir.h"|test support in product code
src/report/statistics.cpp|#include <unistd.h>|an OS header above platform
CASES

# A layer's own tests may use test support, and platform the OS headers.
fresh_copy
printf '#include "support/temp_dir.h"\n' >>"$work/tree/src/engine/copy_test.cpp"
printf '#include <unistd.h>\n' >>"$work/tree/src/platform/vio.cpp"
if ! "$check" "$work/tree" >"$work/out" 2>&1; then
  echo "FAIL: allowed includes were refused:"; cat "$work/out"; failures=$((failures + 1))
else
  echo "ok: allowed includes pass"
fi

[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
