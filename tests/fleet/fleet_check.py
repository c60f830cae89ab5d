#!/usr/bin/python3
"""Checks of the fleet test on fetched logs and on report.json.

  fleet_check.py log LOG PASSES FAILURES FINISHED
      the log's last statistics table sums to PASSES and FAILURES (a number,
      or 'any' / '+' for one or more), it is the log's end, and the run ended
      by itself (FINISHED=yes) or by Ctrl-C (no)
  fleet_check.py report REPORT_JSON LOG_DIR ID...
      report.json lists exactly the IDs, each machine's totals and each
      destination's bytes, rate, passes and failures equal its log's
      statistics table, and the summary adds them up
Exit 0 when all holds, else 1 with one line per fault.
"""
import json
import os
import sys

HEADING = "Destination          Size transfered"
END = "END of Vantor"
ABORT = "Vantor abort by CNTL-C, "


def table_rows(path):
    """[(name as cut to 20, bytes, rate, passes, failures)] of the last table."""
    with open(path, "rb") as f:
        lines = f.read().decode("latin-1").split("\r\n")
    heads = [i for i, l in enumerate(lines) if l.startswith(HEADING)]
    rows = []
    for line in lines[heads[-1] + 1:] if heads else []:
        if not line.strip():
            break
        fields = line[21:].split()
        rows.append((line[:20].rstrip(), int(float(fields[0])), float(fields[1]), int(fields[3]), int(fields[4])))
    return rows


def statistics(path):
    """(passes, failures, bytes, tail after the table) of the last table."""
    with open(path, "rb") as f:
        raw = f.read().decode("latin-1")
    lines = raw.split("\r\n")
    heads = [i for i, l in enumerate(lines) if l.startswith(HEADING)]
    if not heads:
        return None
    passes = failures = total = 0
    i = heads[-1] + 1
    while i < len(lines) and lines[i].strip():
        fields = lines[i].split()
        # name size rate "Kb/sec" passes failures; the name may hold no blank here
        passes += int(fields[-2])
        failures += int(fields[-1])
        total += int(float(fields[-5]))
        i += 1
    tail = "\r\n".join(lines[i:])
    return passes, failures, total, tail


def want(expected, got):
    if expected == "any":
        return True
    if expected == "+":
        return got > 0
    return int(expected) == got


def check_log(path, passes, failures, finished):
    faults = []
    if not os.path.isfile(path):
        return ["%s: no log" % path]
    st = statistics(path)
    if st is None:
        return ["%s: no statistics table" % path]
    p, f, _, tail = st
    if not want(passes, p):
        faults.append("%s: %d passes in the statistics, want %s" % (path, p, passes))
    if not want(failures, f):
        faults.append("%s: %d failures in the statistics, want %s" % (path, f, failures))
    end = (END if finished == "yes" else ABORT + END)
    if tail.strip("\r\n") != end:
        faults.append("%s: the log ends with %r after the statistics, want %r" % (path, tail[-80:], end))
    return faults


def check_report(report_path, log_dir, ids):
    with open(report_path) as f:
        report = json.load(f)
    faults = []
    if report.get("schema") != "vantor-report/1":
        faults.append("schema is %r" % report.get("schema"))
    machines = report.get("machines", [])
    got = sorted(str(m.get("id")) for m in machines)
    if got != sorted(ids):
        faults.append("report lists %s, want %s" % (got, sorted(ids)))
    sums = {"passes": 0, "failures": 0}
    for m in machines:
        log = os.path.join(log_dir, "%s.log" % m.get("id"))
        st = statistics(log)
        if st is None:
            faults.append("%s: no statistics in %s" % (m.get("id"), log))
            continue
        p, f, _, tail = st
        if (m.get("passes"), m.get("failures")) != (p, f):
            faults.append("%s: report has %s passes, %s failures; the log's table %d, %d"
                          % (m.get("id"), m.get("passes"), m.get("failures"), p, f))
        # A run stopped by Ctrl-C without a failure is STOPPED, a pass of what ran.
        clean = "STOPPED" if ABORT in tail else "PASS"
        if (m.get("verdict") == clean) != (f == 0 and not m.get("copy_errors")):
            faults.append("%s: verdict %s with %d failures" % (m.get("id"), m.get("verdict"), f))
        if m.get("finished") != (ABORT not in tail):
            faults.append("%s: finished is %s, the log %s the Ctrl-C note"
                          % (m.get("id"), m.get("finished"), "has" if ABORT in tail else "lacks"))
        # Every destination of the last command against its table row.
        commands = m.get("commands") or []
        dests = commands[-1].get("destinations", []) if commands else []
        got = [(str(d.get("name"))[:20], d.get("bytes"), d.get("passes"), d.get("failures"), d.get("totals"))
               for d in dests]
        want_rows = [(r[0], r[1], r[3], r[4], "table") for r in table_rows(log)]
        if got != want_rows:
            faults.append("%s: report destinations %s, the log's table %s" % (m.get("id"), got, want_rows))
        for d, r in zip(dests, table_rows(log)):
            if d.get("avg_rate") is None or abs(float(d["avg_rate"]) - r[2]) > 0.051:
                faults.append("%s: report rate %s, the log's table %s" % (m.get("id"), d.get("avg_rate"), r[2]))
        sums["passes"] += p
        sums["failures"] += f
    summary = report.get("summary", {})
    if summary.get("machines") != len(ids):
        faults.append("summary.machines is %s" % summary.get("machines"))
    for key, value in sums.items():
        if summary.get(key) != value:
            faults.append("summary.%s is %s, the logs add up to %d" % (key, summary.get(key), value))
    return faults


def run_command(argv, usage, commands):
    """Runs the command argv[1] names; commands maps a name to (whether the
    argument count fits, the check taking argv[2:]). Prints every fault and
    returns the exit code: 0 when all holds, 1 with faults, 2 on bad usage."""
    command = commands.get(argv[1]) if len(argv) >= 2 else None
    if command is None or not command[0](len(argv)):
        print(usage, file=sys.stderr)
        return 2
    faults = command[1](argv[2:])
    for fault in faults:
        print("FAULT: " + fault)
    return 1 if faults else 0


def main(argv):
    return run_command(argv, __doc__, {
        "log": (lambda n: n >= 6, lambda a: check_log(a[0], a[1], a[2], a[3])),
        "report": (lambda n: n >= 4, lambda a: check_report(a[0], a[1], a[2:])),
    })


if __name__ == "__main__":
    sys.exit(main(sys.argv))
