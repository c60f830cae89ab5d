#!/bin/sh
# The example Prometheus configuration and alert rules of deploy/prometheus:
# promtool's checks, and the rules' unit tests (vantor_alerts_test.yml).
# Usage: prometheus_config_test.sh. Exit 77 = skipped.
set -eu
HERE=$(cd "$(dirname "$0")" && pwd)
[ -x /usr/bin/promtool ] || { echo "SKIPPED: needs promtool (Debian's prometheus)"; exit 77; }
DIR=$(mktemp -d)
trap 'rm -rf "$DIR"' EXIT
cp "$HERE/../../deploy/prometheus/prometheus.yml" "$HERE/../../deploy/prometheus/vantor_alerts.yml" \
  "$HERE/vantor_alerts_test.yml" "$DIR/"
# The targets file the role writes, as it writes it for a fleet of two.
cat >"$DIR/vantor_targets.json" <<'JSON'
[{"targets": ["10.0.0.11:9100"], "labels": {"fleet_host": "pc1"}},
 {"targets": ["10.0.0.12:9100"], "labels": {"fleet_host": "pc2"}}]
JSON
cd "$DIR"
promtool check config prometheus.yml
promtool check rules vantor_alerts.yml
promtool test rules vantor_alerts_test.yml
