#!/bin/sh
# Builds everything and runs all tests. Tests that need root (mounts, FUSE,
# a loopback sshd, a private CUPS server) skip when not run as root.
set -eu
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
tools/install-deps.sh --test
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTOR_TESTS=ON "$@"
cmake --build "$BUILD" -j"$(nproc)"
# CTEST_ARGS narrows the run to those tests alone (CI leaves the server suites
# out of the sanitizer pass).
if [ -n "${CTEST_ARGS:-}" ]; then
  # shellcheck disable=SC2086
  ctest --test-dir "$BUILD" --output-on-failure -j"$(nproc)" --timeout 300 $CTEST_ARGS
  exit
fi
ctest --test-dir "$BUILD" --output-on-failure -j"$(nproc)" --timeout 300 -LE vm
# The kernel clients in a VM last: one emulated boot of many minutes, alone,
# so that emulation squeezes no other test's time bounds.
vm_start=$(date +%s)
ctest --test-dir "$BUILD" --output-on-failure -L vm
echo "vm label: $(($(date +%s) - vm_start)) s"
