# Filters of the vantor role: machine IDs, the checks made before any test,
# and the fleet summary. Plain Python so that the rules sit in one place and
# the messages name every host concerned.
import os
import re
import shlex

# vantor keeps the first 12 bytes of the machine ID's UTF-8, cut at a
# character boundary; that cut text names the client's files at every
# destination.
ID_CUT = 12


def vantor_legal_id(name):
    """The inventory host name made legal for a machine ID: every character
    but letters, digits, '_' and '-' becomes '-' (so a dotted host name never
    yields a read-back name equal to the ID, nor '..'), and leading
    characters that are not letters or digits are dropped."""
    text = re.sub(r"[^A-Za-z0-9_-]", "-", str(name))
    return re.sub(r"^[^A-Za-z0-9]+", "", text)


def vantor_id_cut(machine_id):
    """The ID as vantor keeps it: whole characters while their UTF-8 fits in
    12 bytes (a byte that is not UTF-8, carried as a surrogate escape, counts
    as one byte, as vantor counts it)."""
    kept, used = [], 0
    for ch in str(machine_id):
        size = len(ch.encode("utf-8", "surrogateescape"))
        if used + size > ID_CUT:
            break
        kept.append(ch)
        used += size
    return "".join(kept)


def _ascii_lower(text):
    return "".join(c.lower() if "A" <= c <= "Z" else c for c in text)


def vantor_readback_name(machine_id):
    cut = vantor_id_cut(machine_id)
    return cut.split(".", 1)[0] + ".bac"


def vantor_id_problem(machine_id):
    """Why vantor would refuse the machine ID (or why it is unsafe as a file
    name on the controller), or '' when it is legal."""
    text = str(machine_id)
    if text == "":
        return "it is empty"
    if not re.match(r"[A-Za-z0-9]", text[0]) or not text[0].isascii():
        return "it must begin with a letter or a digit"
    if "/" in text or "\\" in text:
        return "it contains '/' or '\\'"
    if ".." in text:
        return "it contains '..'"
    if re.search(r"[\s\x00-\x1f\x7f]", text):
        return "it contains a blank or a control character"
    if _ascii_lower(vantor_readback_name(text)) == _ascii_lower(vantor_id_cut(text)):
        return "its read-back name %s is the machine ID itself" % vantor_readback_name(text)
    return ""


def vantor_dest_arg(dests):
    """The -t list for vantor: names joined by blanks, every hyphen doubled
    (a single hyphen would end the list)."""
    return " ".join(str(d).replace("-", "--") for d in _as_list(dests))


def _split_switches(value):
    """(arguments, problem): a list as it is, a string split with shlex."""
    if value is None:
        return [], ""
    if isinstance(value, str):
        try:
            return shlex.split(value), ""
        except ValueError as e:
            return [], "%s (quote a blank or an apostrophe, or give a list)" % e
    if isinstance(value, (list, tuple)):
        return [str(v) for v in value], ""
    return [], "it is neither a list nor a string"


def vantor_switch_args(value):
    """vantor's further arguments: a list as given, or a string split with
    shlex on the controller; they go to vantor as an argument list, never
    through a shell."""
    return _split_switches(value)[0]


def vantor_error_text(result):
    """What a start or a vantor that ended with an unexpected code said: the
    module's message, else the last lines vantor printed."""
    if not isinstance(result, dict):
        return ""
    rc = _int(result.get("rc"))
    # 1: a failure of the test, which the log tells; 124/137: stopped at its time.
    if rc in (0, 1) + TIMED_OUT or not result.get("finished", True):
        return ""
    lines = [l.strip() for l in (str(result.get("stderr") or "") + "\n" + str(result.get("stdout") or "")).splitlines()]
    errors = [l for l in lines if l.startswith("ERROR: ") or l.startswith("timeout: ")]
    text = " / ".join((errors or [l for l in lines if l])[-3:])
    return text or str(result.get("msg") or "")


def _as_list(value):
    if value is None:
        return []
    if isinstance(value, str):
        return value.split()
    return [str(v) for v in value]


def _names(items):
    items = list(items)
    if len(items) <= 1:
        return "".join(items)
    return ", ".join(items[:-1]) + " and " + items[-1]


def vantor_check(hosts, hostvars):
    """Every reason not to start the run, one line each: illegal IDs, IDs
    that two clients share after the cut (letter case ignored, Unicode's
    too, as on the case-insensitive servers this is often aimed at), no destinations or
    ones vantor's command cannot carry, switches the role sets itself."""
    problems = []
    by_cut = {}
    for host in hosts:
        hv = hostvars[host]
        machine_id = str(hv.get("vantor_id", ""))
        why = vantor_id_problem(machine_id)
        if why:
            problems.append("%s: machine ID '%s' is illegal: %s" % (host, machine_id, why))
        else:
            by_cut.setdefault(vantor_id_cut(machine_id).lower(), []).append((host, machine_id))
        dests = _as_list(hv.get("vantor_dest_list"))
        if not dests:
            problems.append("%s: vantor_destinations is empty" % host)
        for dest in dests:
            # Hyphens go to vantor doubled (vantor_dest_arg), but the -C and
            # -l scans of the whole command still see "-C" or "-l" in a name.
            found = re.search(r"-[Cl]", dest)
            if found:
                problems.append("%s: destination '%s' holds '%s', which vantor would read as its %s switch; name it through a symbolic link"
                                % (host, dest, found.group(0), found.group(0)))
        args, why = _split_switches(hv.get("vantor_switches"))
        if why:
            problems.append("%s: vantor_switches cannot be split: %s" % (host, why))
        bad = sorted(set(a[:2] for a in args if re.match(r"-[tol]", a)))
        if bad:
            problems.append("%s: vantor_switches holds %s; the role sets the destinations, the options and the log itself"
                            % (host, " ".join(bad)))
    for cut, members in by_cut.items():
        if len(members) > 1:
            problems.append("%s have the same machine ID after the cut to %d bytes ('%s'): they would overwrite each other's files"
                            % (_names("%s (ID %s)" % m for m in members), ID_CUT, vantor_id_cut(members[0][1])))
    return problems


def _log_failures(path):
    """The failures of a vantor log: the #failure column of its last
    statistics table plus its ERROR lines (copy errors are not in that
    column), or None when the log has no table. The fallback when
    vantor-report is absent: an exit code alone misses failures of a -c
    run."""
    try:
        with open(path, encoding="latin-1") as f:
            lines = f.read().splitlines()
    except OSError:
        return None
    heads = [i for i, l in enumerate(lines) if l.startswith("Destination          Size transfered")]
    if not heads:
        return None
    total = sum(1 for l in lines if "ERROR: " in l)
    for line in lines[heads[-1] + 1:]:
        if line.strip() == "":
            break
        fields = line.split()
        if fields and fields[-1].isdigit():
            total += int(fields[-1])
    return total


def _int(value):
    try:
        return int(value)
    except (TypeError, ValueError):
        return None


def _bool(value):
    return str(value).lower() in ("true", "1", "yes")


def _moved_destinations(outcome):
    """Destinations whose device at the end differs from the start's."""
    text = str(outcome.get("devices", ""))
    if "---" not in text:
        return []
    before, after = (part.split() for part in text.split("---", 1))
    dests = list(outcome.get("destinations") or [])
    return [d for d, b, a in zip(dests, before, after) if b != a]


TIMED_OUT = (124, 137)  # timeout(1): the run was stopped by SIGINT, or killed after the grace time


def vantor_summary(hosts, hostvars, report=None, fail_on_timeout=False):
    """One outcome per client: passed (the run ended by itself without a
    failure), failed (any failure, a non-zero exit, no log, unreachable) and
    not finished (stopped at vantor_timeout). A client stopped at its time
    without a failure is not finished but not failed, unless
    fail_on_timeout."""
    machines = {}
    if report:
        for m in report.get("machines", []):
            machines[str(m.get("id", ""))] = m
    out = {"passed": [], "failed": [], "not_finished": [], "lines": []}
    for host in hosts:
        hv = hostvars[host]
        outcome = hv.get("vantor_outcome")
        label = "%s (ID %s)" % (host, vantor_id_cut(hv.get("vantor_id", host)))
        reasons = []
        finished = True
        if not outcome:
            reasons.append("did not run (unreachable or stopped before the run)")
            finished = False
        else:
            rc = _int(outcome.get("rc"))
            if not _bool(outcome.get("started")):
                reasons.append("vantor did not start")
                finished = False
            elif not _bool(outcome.get("job_finished")):
                reasons.append("still running at the poll bound; killed")
                finished = False
            elif rc in TIMED_OUT:
                finished = False
                if rc == 137:
                    reasons.append("killed %s s after SIGINT" % outcome.get("kill_after"))
            elif rc != 0:
                reasons.append("exit code %s" % rc)
            if outcome.get("error_text"):
                reasons.append("it said: %s" % outcome["error_text"])
            if not os.path.isfile(str(outcome.get("log"))):
                reasons.append("no log fetched")
            moved = _moved_destinations(outcome)
            if moved:
                reasons.append("%s was not the same file system at the end as at the start "
                               "(the share dropped off during the run?)" % _names(moved))
            m = machines.get(vantor_id_cut(hv.get("vantor_id", "")))
            if report is None and os.path.isfile(str(outcome.get("log"))):
                failures = _log_failures(outcome["log"])
                if failures is None:
                    reasons.append("the log has no statistics")
                elif failures:
                    reasons.append("%d failure(s) or error(s) in the log" % failures)
            if report is not None:
                if m is None:
                    if os.path.isfile(str(outcome.get("log"))):
                        reasons.append("not in the report")
                else:
                    # STOPPED and INCOMPLETE are runs that did not finish, not failures.
                    if m.get("verdict") not in ("PASS", "STOPPED", "INCOMPLETE"):
                        reasons.append("%s failure(s), %s copy error(s)" % (m.get("failures"), m.get("copy_errors")))
                    if not m.get("finished", True):
                        finished = False
        if not finished:
            out["not_finished"].append(label)
            if fail_on_timeout and not reasons:
                reasons.append("not finished within vantor_timeout")
        if reasons:
            out["failed"].append(label)
            out["lines"].append("%s FAILED: %s" % (label, "; ".join(reasons)))
        elif finished:
            out["passed"].append(label)
    return out


def vantor_prometheus_targets(hosts, hostvars, port):
    """Prometheus file_sd targets of the fleet: each host's node_exporter,
    labelled with its inventory name (vantor's own figures carry the
    machine ID)."""
    targets = []
    for host in hosts:
        address = str(hostvars[host].get("ansible_host") or host)
        if ":" in address:
            address = "[%s]" % address
        targets.append({"targets": ["%s:%d" % (address, int(port))], "labels": {"fleet_host": str(host)}})
    return targets


class FilterModule(object):
    def filters(self):
        return {
            "vantor_legal_id": vantor_legal_id,
            "vantor_id_cut": vantor_id_cut,
            "vantor_id_problem": vantor_id_problem,
            "vantor_check": vantor_check,
            "vantor_dest_arg": vantor_dest_arg,
            "vantor_switch_args": vantor_switch_args,
            "vantor_error_text": vantor_error_text,
            "vantor_prometheus_targets": vantor_prometheus_targets,
            "vantor_summary": vantor_summary,
        }
