#!/bin/sh
# Builds everything and runs all tests. Tests that need root (mounts, FUSE,
# a loopback sshd, a private CUPS server) skip when not run as root.
set -eu
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
tools/install-deps.sh --test
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTOR_TESTS=ON "$@"
cmake --build "$BUILD" -j"$(nproc)"
# CTEST_ARGS narrows the run (CI leaves the server suites out of the sanitizer pass).
# The VM tests (label vm) are left out unless CTEST_ARGS says otherwise: one
# emulated boot of many minutes, run on its own (ctest -L vm; .ci/run does).
ctest --test-dir "$BUILD" --output-on-failure -j"$(nproc)" --timeout 300 ${CTEST_ARGS:--LE vm}
