#!/bin/sh
# Renders every man page given (roff, plain or gzipped) as man would show it
# and fails on any warning from man or groff.
set -eu
status=0
for page in "$@"; do
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || {
    echo "man failed on $page"; status=1; }
  if [ -n "$warnings" ]; then
    echo "warnings in $page:"
    echo "$warnings"
    status=1
  fi
done
exit $status
