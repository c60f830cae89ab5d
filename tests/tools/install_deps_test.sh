#!/bin/sh
# tools/install-deps.sh against stand-in apt-get, dpkg-query and systemctl:
# what it installs per switch, the services it leaves alone, the policy-rc.d
# it removes whatever apt does, and its refusal without root or sudo.
set -eu
SCRIPT=$1/tools/install-deps.sh
T=$(mktemp -d /tmp/install-deps-test.XXXXXX)
trap 'rm -rf "$T"' EXIT
chmod 755 "$T"
BIN=$T/bin
mkdir "$BIN"
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Installed packages, running and enabled units: one name a line in $T/<list>.
cat >"$BIN/dpkg-query" <<'EOF'
#!/bin/sh
for last; do :; done
grep -qx "$last" "$STATE/installed" && printf 'install ok installed'
exit 0
EOF
cat >"$BIN/apt-get" <<'EOF'
#!/bin/sh
echo "apt-get $*" >>"$STATE/log"
case " $* " in *" install "*)
  if [ -x "$VANTOR_POLICY_RC_D" ]; then "$VANTOR_POLICY_RC_D"; echo "policy $?" >>"$STATE/log"; fi
  exit "$(cat "$STATE/apt_rc")" ;;
esac
EOF
cat >"$BIN/systemctl" <<'EOF'
#!/bin/sh
echo "systemctl $*" >>"$STATE/log"
for unit; do :; done
case $1 in
  is-active) grep -qx "$unit" "$STATE/active" ;;
  is-enabled) grep -qx "$unit" "$STATE/enabled" ;;
esac
EOF
chmod 755 "$BIN"/*
ln -s "$(command -v id)" "$(command -v grep)" "$BIN/"

# run <name> <apt exit code> <installed> <active> <enabled> [switches]
run() {
  name=$1
  export STATE=$T/$name
  mkdir -p "$STATE"
  echo "$2" >"$STATE/apt_rc"
  printf '%s\n' $3 >"$STATE/installed"
  printf '%s\n' $4 >"$STATE/active"
  printf '%s\n' $5 >"$STATE/enabled"
  : >"$STATE/log"
  shift 5
  export VANTOR_POLICY_RC_D=$STATE/policy-rc.d
  rc=0
  PATH=$BIN:$PATH sh "$SCRIPT" "$@" >"$STATE/out" 2>&1 || rc=$?
}
installs() { grep '^apt-get .* install ' "$STATE/log" | grep -q " $1\( \|$\)"; }

# A failed apt: policy-rc.d was in force during it and is gone after; the
# running samba was never stopped or disabled, nothing else was disabled.
run failed 100 "" "smbd" "smbd nmbd"
[ "$rc" -ne 0 ] || fail "failed apt: exit code 0"
grep -qx "policy 101" "$STATE/log" || fail "failed apt: no policy-rc.d refusing starts during the install"
[ ! -e "$VANTOR_POLICY_RC_D" ] || fail "failed apt: policy-rc.d left behind"
! grep -q "systemctl \(disable\|stop\|mask\)" "$STATE/log" || fail "failed apt: a service was touched: $(grep 'disable\|stop\|mask' "$STATE/log")"

# A good install: units running or enabled before stay as they were, units
# the install brought are left disabled; policy-rc.d removed.
run good 0 "" "smbd" "nmbd" --test
[ "$rc" -eq 0 ] || fail "good install: exit code $rc: $(cat "$STATE/out")"
[ ! -e "$VANTOR_POLICY_RC_D" ] || fail "good install: policy-rc.d left behind"
for unit in smbd nmbd; do
  ! grep -q "systemctl \(disable\|stop\|mask\).* $unit\$" "$STATE/log" || fail "good install: $unit, running or enabled before, was touched"
done
grep -q "systemctl disable apache2\$" "$STATE/log" || fail "good install: the newly installed apache2 was left enabled"

# What each switch installs: the build alone, the tests' and the peers' on top.
for case in "build:cmake nlohmann-json3-dev scdoc:libgtest-dev libbenchmark-dev samba fio" \
  "build --test:cmake libgtest-dev libbenchmark-dev samba tmux btrfs-progs:fio f3" \
  "build --bench:cmake fio f3:libgtest-dev samba" \
  "build --test --bench:cmake libgtest-dev fio f3:"; do
  switches=${case%%:*}
  rest=${case#*:}
  run "list$(echo "$switches" | tr -d ' -')" 0 "" "" "" ${switches#build}
  for p in ${rest%%:*}; do installs "$p" || fail "$switches: $p not installed"; done
  for p in ${rest#*:}; do ! installs "$p" || fail "$switches: $p installed"; done
done

# Nothing missing: no apt at all. An existing policy-rc.d is not ours to remove.
run none 0 "cmake make g++ pkg-config nlohmann-json3-dev libxxhash-dev scdoc gzip dpkg-dev file" "" ""
[ "$rc" -eq 0 ] && [ ! -s "$STATE/log" ] || fail "nothing missing: apt ran: $(cat "$STATE/log")"
mkdir -p "$T/theirs"
printf '#!/bin/sh\nexit 0\n' >"$T/theirs/policy-rc.d"
chmod 755 "$T/theirs/policy-rc.d"
STATE=$T/theirs VANTOR_POLICY_RC_D=$T/theirs/policy-rc.d
echo 100 >"$STATE/apt_rc"
: >"$STATE/installed"
: >"$STATE/active"
: >"$STATE/enabled"
: >"$STATE/log"
PATH=$BIN:$PATH sh "$SCRIPT" >/dev/null 2>&1 || true
[ -e "$T/theirs/policy-rc.d" ] || fail "an existing policy-rc.d was removed"

# Not root and no sudo on PATH: a clear refusal, no apt.
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
  STATE=$T/nosudo
  mkdir -p "$STATE"
  : >"$STATE/installed"
  : >"$STATE/log"
  chmod -R a+rwX "$STATE"
  rc=0
  out=$(setpriv --reuid=65534 --regid=65534 --clear-groups env PATH="$BIN" STATE="$STATE" /bin/sh "$SCRIPT" 2>&1) || rc=$?
  [ "$rc" -ne 0 ] || fail "no root, no sudo: exit code 0"
  case $out in "ERROR: install-deps.sh needs root"*"run it as root") ;; *) fail "no root, no sudo: message: $out" ;; esac
  [ ! -s "$STATE/log" ] || fail "no root, no sudo: apt ran"
else
  echo "skipped: no root or no setpriv for the no-sudo case"
fi

[ "$failures" -eq 0 ] || exit 1
echo "install-deps: all cases pass"
