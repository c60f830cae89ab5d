#!/usr/bin/python3
"""The fleet test's watch through a real Prometheus server's HTTP API.

  prom_watch.py live URL PLAY_PID CLIENTS FAILING_ID
      while the play (PLAY_PID) runs: all CLIENTS targets up, the fleet's
      sum(vantor_bytes_total) rising, and FAILING_ID's copy error or failed compare shown
  prom_watch.py totals URL SINCE LOG_DIR ID...
      after the play: every ID's last figures (ended, started at or after
      SINCE) equal its log's statistics table
Every wait is bounded. Exit 0 when all holds, else 1 with one line per fault.
"""
import json
import os
import sys
import time
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fleet_check  # noqa: E402


def query(url, expr):
    """{machine or '': value} of an instant query."""
    with urllib.request.urlopen("%s/api/v1/query?%s" % (url, urllib.parse.urlencode({"query": expr})),
                                timeout=5) as r:
        body = json.load(r)
    if body.get("status") != "success":
        raise RuntimeError("query %s: %s" % (expr, body))
    return {s["metric"].get("machine", ""): float(s["value"][1]) for s in body["data"]["result"]}


def alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except OSError:
        return False


def wait_for(what, test, play_pid, bound):
    """Polls test() until true; a fault when the bound passes or the play ends first."""
    end = time.time() + bound
    while time.time() < end:
        if play_pid is not None and not alive(play_pid):
            return "%s: not seen before the play ended" % what
        try:
            if test():
                return None
        except (OSError, RuntimeError, ValueError):
            pass
        time.sleep(0.2)
    return "%s: not seen within %d s" % (what, bound)


def live(url, play_pid, clients, failing):
    faults = []
    fault = wait_for("all %d node_exporters up" % clients,
                     lambda: query(url, 'count(up{job="vantor_fleet"} == 1)').get("") == clients, play_pid, 30)
    faults += [fault] if fault else []
    first = {}
    fault = wait_for("a first sum(vantor_bytes_total)",
                     lambda: first.update(query(url, "sum(vantor_bytes_total)")) or first.get("", 0) > 0,
                     play_pid, 30)
    faults += [fault] if fault else []
    if not fault:
        fault = wait_for("sum(vantor_bytes_total) rising from %d" % first[""],
                         lambda: query(url, "sum(vantor_bytes_total)").get("", 0) > first[""], play_pid, 20)
        faults += [fault] if fault else []
    # A killed connection fails whatever step it meets: a copy (a copy error)
    # or a compare's read (a failed compare). Either must show while the play runs.
    fault = wait_for("%s's copy error or failed compare" % failing,
                     lambda: query(url, 'sum by (machine) ({__name__=~"vantor_copy_errors_total|'
                                        'vantor_compare_failures_total", machine="%s"})' % failing)
                     .get(failing, 0) > 0, play_pid, 40)
    faults += [fault] if fault else []
    return faults


def totals(url, since, log_dir, ids):
    faults = []
    fault = wait_for("every client's last figures",
                     lambda: all(query(url, 'vantor_running{machine="%s"}' % i).get(i) == 0 and
                                 query(url, 'vantor_start_time_seconds{machine="%s"}' % i).get(i, 0) >= since
                                 for i in ids), None, 20)
    if fault:
        return [fault]
    for machine in ids:
        log = os.path.join(log_dir, "%s.log" % machine)
        st = fleet_check.statistics(log)
        if st is None:
            faults.append("%s: no statistics in %s" % (machine, log))
            continue
        passes, failures, total, _ = st
        got = {k: query(url, "sum(%s{machine=\"%s\"})" % (k, machine)).get("", 0.0)
               for k in ("vantor_bytes_total", "vantor_compares_total", "vantor_compare_failures_total")}
        want = {"vantor_bytes_total": total, "vantor_compares_total": passes + failures,
                "vantor_compare_failures_total": failures}
        for k in want:
            if got[k] != want[k]:
                faults.append("%s: Prometheus has %s = %s, the log's table %s" % (machine, k, got[k], want[k]))
    return faults


def main(argv):
    return fleet_check.run_command(argv, __doc__, {
        "live": (lambda n: n == 6, lambda a: live(a[0], int(a[1]), int(a[2]), a[3])),
        "totals": (lambda n: n >= 6, lambda a: totals(a[0], float(a[1]), a[2], a[3:])),
    })


if __name__ == "__main__":
    sys.exit(main(sys.argv))
