#!/bin/sh
# ansible-lint over the playbook and the role, production profile.
# Exit 77 = skipped.
set -eu
command -v ansible-lint >/dev/null || { echo "SKIPPED: needs ansible-lint (Debian's package)"; exit 77; }
cd "$(dirname "$0")/../../deploy/ansible"
HOME=$(mktemp -d)
export HOME
trap 'rm -rf "$HOME"' EXIT
ansible-lint --offline --nocolor --profile production
