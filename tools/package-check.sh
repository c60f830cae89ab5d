#!/bin/sh
# Builds the Debian package, checks it with lintian (no errors allowed),
# installs it with apt-get, checks the installed program (version, man page,
# usage text, completion, a short real run to hyphenated directories) and
# removes and purges it again, leaving none of its files behind.
# Needs root. BUILD names the build directory (default: build).
set -eu
cd "$(dirname "$0")/.."
SRC=$(pwd)
BUILD=${BUILD:-build}
export DEBIAN_FRONTEND=noninteractive
# Wait for the dpkg lock rather than fail when another apt-get holds it.
apt_get() { apt-get -o DPkg::Lock::Timeout=300 "$@"; }

fail() {
  echo "package-check: FAIL: $*" >&2
  exit 1
}
step() { echo "package-check: $*"; }

[ "$(id -u)" -eq 0 ] || fail "needs root (apt-get install and remove)"
if dpkg-query -W -f='${Status}' vantor 2>/dev/null | grep -q "ok installed"; then
  fail "a vantor package is installed already; remove it first"
fi
if grep -rqs '^path-exclude=/usr/share/man' /etc/dpkg/dpkg.cfg.d/; then
  fail "dpkg on this machine leaves man pages out (path-exclude in /etc/dpkg/dpkg.cfg.d)"
fi

tools/install-deps.sh --test
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j"$(nproc)"

step "cpack -G DEB"
rm -f "$BUILD"/vantor_*.deb
(cd "$BUILD" && cpack -G DEB >/dev/null)
set -- "$BUILD"/vantor_*_*.deb
[ $# -eq 1 ] && [ -f "$1" ] || fail "cpack made no single vantor_<version>_<arch>.deb"
DEB=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
VERSION=$(dpkg-deb -f "$DEB" Version)
[ "$(basename "$DEB")" = "vantor_${VERSION}_$(dpkg --print-architecture).deb" ] ||
  fail "unexpected package file name $(basename "$DEB")"
dpkg-deb -f "$DEB" Depends | grep -q libc6 || fail "no shared-library dependencies in the package"

step "lintian $(basename "$DEB")"
# Root is fine here: the package is only read. Every tag is shown; errors fail.
code=0
lintian --fail-on error --display-info --pedantic "$DEB" >"$BUILD/lintian.txt" 2>&1 || code=$?
grep -v 'running with root privileges' "$BUILD/lintian.txt" || true
[ $code -eq 0 ] || fail "lintian reports errors"

WORK=$(mktemp -d /tmp/vantor-pkg.XXXXXX)
cleanup() {
  cd /
  rm -rf "$WORK"
  # Whatever happened, do not leave the package installed.
  if dpkg-query -W -f='${Status}' vantor 2>/dev/null | grep -q installed; then
    apt_get purge -y vantor >/dev/null 2>&1 || true
  fi
}
trap cleanup EXIT

step "apt-get install $(basename "$DEB")"
apt_get install -y "$DEB" >/dev/null
FILES=$WORK/files
dpkg -L vantor >"$FILES"

[ "$(command -v vantor)" = /usr/bin/vantor ] || fail "vantor is not /usr/bin/vantor"
vantor --version >"$WORK/version" || fail "vantor --version exits with $?"
[ "$(tail -n 1 "$WORK/version")" = "vantor $VERSION" ] ||
  fail "vantor --version says '$(tail -n 1 "$WORK/version")', the package is $VERSION"
[ "$(man -w vantor)" = /usr/share/man/man1/vantor.1.gz ] || fail "man -w vantor: $(man -w vantor)"
[ -f /usr/share/doc/vantor/report-schema.md ] || fail "the JSON schema of vantor-report is not installed"

step "usage text"
{
  printf 'Zeko Vantor -- Drelmo, Test Version 1.3b, Nov. 1989\n'
  printf 'Usage: vantor <machine ID> -tfsirbpcnNClLDvSPzo   \n\n'
  for s in "-t <destinations>" "-f <filename>" "-s <file size>" "-i <increment number>" \
    "-r <file size range>" "-b <transmit buffer size range>" "-p <pattern>" \
    "-c [activate continue mode]" "-n <number of times>" "-N <number of cycles>" \
    "-C <your comment>" "-l <log file>" "-L [no log output for compare PASS]" \
    "-D [activate debugging mode]" "-v [disable VIO on screen]" \
    "-S [stop options file upon error]" "-P [output error log to PRN:]" \
    "-z <time in seconds to sleep>" "-o <options file>"; do
    printf '              %s\n' "$s"
  done
  printf '\n'
} >"$WORK/usage.expected"
code=0
vantor >"$WORK/usage.out" || code=$?
[ $code -eq 1 ] || fail "vantor without arguments exits with $code, not 1"
# The banner's first line, then (after the notice and an empty line) the usage text.
{ head -n 1 "$WORK/usage.out"; tail -n +4 "$WORK/usage.out"; } >"$WORK/usage.got"
cmp "$WORK/usage.expected" "$WORK/usage.got" || {
  diff "$WORK/usage.expected" "$WORK/usage.got" || true
  fail "the usage text differs"
}

step "short runs from the installed binary"
mkdir "$WORK/nas-01" "$WORK/backup-2"
nas=$(printf '%s' "$WORK/nas-01" | sed 's/-/--/g')
backup=$(printf '%s' "$WORK/backup-2" | sed 's/-/--/g')
cd "$WORK"
code=0
vantor PKG -t "$nas" "$backup" -n 2 -s 32k -v >run.out || code=$?
[ $code -eq 0 ] || { cat run.out; fail "command-line run exits with $code"; }
for d in nas-01 backup-2; do
  cmp -s PKG "$d/PKG" || fail "$d/PKG differs from the test file"
done
cmp -s PKG PKG.bac || fail "the read-back file differs from the test file"
[ "$(grep -c 'Compare\.\.PASS$' run.out)" -eq 8 ] || { cat run.out; fail "not 8 passes"; }
# The installed example options file, aimed at the two directories.
sed -e "s|/mnt/nas--01|$nas|g" -e "s|/srv/backup--2|$backup|g" \
  /usr/share/doc/vantor/examples/options.txt >options.txt
code=0
vantor PKG -o options.txt >example.out || code=$?
[ $code -eq 0 ] || { cat example.out; fail "example options file run exits with $code"; }
! grep -q 'ERROR' vantor.log || fail "the log of the runs holds an ERROR"
[ "$(tr -d '\r' <vantor.log | grep -c '^END of Vantor')" -eq 3 ] ||
  fail "the log does not hold three ended commands"

step "bash completion"
got=$(bash -c '. /usr/share/bash-completion/completions/vantor
  COMP_WORDS=(vantor PKG -t "$1"); COMP_CWORD=3; _vantor; printf "%s\n" "${COMPREPLY[@]}"' \
  sh "${nas%--01}")
[ "$got" = "$nas/" ] || fail "completion of -t ${nas%--01} gives '$got', not '$nas/'"
got=$(bash -c '. /usr/share/bash-completion/completions/vantor
  COMP_WORDS=(vantor --metrics m.prom PKG -t "$1"); COMP_CWORD=5; _vantor; printf "%s\n" "${COMPREPLY[@]}"
  COMP_WORDS=(vantor --metrics m.prom PKG -); COMP_CWORD=4; _vantor; printf "%s\n" "${COMPREPLY[@]}" | grep -cx -- -o' \
  sh "${nas%--01}")
[ "$got" = "$nas/
1" ] || fail "completion after --metrics FILE ID gives '$got', not '$nas/' and the first switch's -o"

step "man --warnings -l on every page"
pages=$(grep '^/usr/share/man/.*\.gz$' "$FILES")
[ -n "$pages" ] || fail "the package holds no man page"
# shellcheck disable=SC2086
"$SRC/tools/man-check.sh" $pages || fail "man pages with warnings"

gone() {
  [ ! -e /usr/bin/vantor ] || fail "/usr/bin/vantor left after $1"
  while IFS= read -r f; do
    [ -d "$f" ] && continue
    [ ! -e "$f" ] || fail "$f left after $1"
  done <"$FILES"
  [ ! -e /usr/share/doc/vantor ] || fail "/usr/share/doc/vantor left after $1"
  ! dpkg-query -W -f='${Status}' vantor 2>/dev/null | grep -q "installed" ||
    fail "vantor still known to dpkg after $1"
}
step "apt-get remove"
apt_get remove -y vantor >/dev/null
gone remove
step "apt-get install again, apt-get purge"
apt_get install -y "$DEB" >/dev/null
apt_get purge -y vantor >/dev/null
gone purge
step "OK ($(basename "$DEB"))"
