#!/bin/sh
# Builds vantor and runs a short real test: three repetitions of random-size
# files copied to a temporary local destination and back, compared each way.
set -eu
cd "$(dirname "$0")/.."
tools/install-deps.sh
# Only the program is needed: a fresh build folder leaves the tests out (and
# so needs no GTest); an existing one keeps its settings.
tests=""
[ -f build/CMakeCache.txt ] || tests="-DVANTOR_TESTS=OFF"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo $tests >/dev/null
cmake --build build -j"$(nproc)" --target vantor
WORK=$(mktemp -d /tmp/vantor-demo.XXXXXX)
mkdir "$WORK/nas-01"
cd "$WORK"
# In a -t list a hyphen is written twice: "--" stands for one, a single
# hyphen starts the next switch.
DEST=$(printf '%s' "$WORK/nas-01" | sed 's/-/--/g')
status=0
"$OLDPWD/build/vantor" DEMO -t "$DEST" -n 3 -v -C demo run || status=$?
echo
echo
echo "The statistics, from the end of the log:"
sed -n '/VANTOR DESTINATION STATISTIC/,$p' "$WORK/vantor.log" | tr -d '\r'
echo
echo
echo "Exit code: $status"
echo "Log file:  $WORK/vantor.log"
exit $status
