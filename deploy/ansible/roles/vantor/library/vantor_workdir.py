#!/usr/bin/python3
# The vantor role's private work folder on a client, made and checked
# without a shell: every part of the work root must be a real folder owned
# by root or the running user and writable by nobody else, so no other user
# can swap a link or a package into it. Also reads the destinations' file
# systems (start and end) and, at the end, stops what still runs in the
# folder.
import os
import pwd
import signal
import stat
import time

from ansible.module_utils.basic import AnsibleModule

DOCUMENTATION = r"""
module: vantor_workdir
short_description: Private work folder of a vantor fleet run
description:
  - C(state=start) checks every part of C(root), makes it 0700 (owned by the
    running user) when missing, makes C(root)/C(run) and the fresh work
    folder C(root)/C(run)/C(machine) (both 0700), and reads the device of
    every destination.
  - C(state=end) stops (SIGKILL) every process whose working directory is the
    work folder when C(stop) is set, and reads the devices again.
options:
  root: {description: The work root., type: path, required: true}
  run: {description: The run ID., type: str, required: true}
  machine: {description: The machine ID as vantor cuts it., type: str, required: true}
  destinations: {description: Destination paths whose file system is read., type: list, elements: str, default: []}
  host: {description: The inventory name, for the messages., type: str, required: true}
  state: {description: start or end., type: str, choices: [start, end], default: start}
  stop: {description: At the end, stop what still runs in the folder., type: bool, default: false}
"""


def user_name(uid):
    try:
        return pwd.getpwuid(uid).pw_name
    except KeyError:
        return "uid %d" % uid


def part_problem(path, st, uid, own):
    """Why this part of the work root is unsafe, or None."""
    if stat.S_ISLNK(st.st_mode):
        return "%s is a symbolic link" % path
    if not stat.S_ISDIR(st.st_mode):
        return "%s is not a folder" % path
    owners = (uid,) if own else (0, uid)
    if st.st_uid not in owners:
        return "%s is owned by %s, not by %s" % (
            path, user_name(st.st_uid), " or ".join(user_name(o) for o in dict.fromkeys(owners)))
    if st.st_mode & (stat.S_IWGRP | stat.S_IWOTH):
        return "%s is writable by group or others (mode %04o)" % (path, stat.S_IMODE(st.st_mode))
    return None


def make_private(path, uid, own, changed):
    """Checks `path` (made 0700 when missing); returns a problem or None."""
    try:
        os.mkdir(path, 0o700)
        changed.append(path)
    except FileExistsError:
        pass
    st = os.lstat(path)
    why = part_problem(path, st, uid, own)
    if why is None and own and stat.S_IMODE(st.st_mode) != 0o700:
        os.chmod(path, 0o700, follow_symlinks=False)
        changed.append(path)
    return why


def devices(paths):
    out = []
    for p in paths:
        try:
            out.append(str(os.stat(p).st_dev))
        except OSError:
            out.append("gone")
    return out


def stop_processes(workdir):
    """SIGKILL to every process working in `workdir` (timeout and vantor)."""
    stopped = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        if int(pid) == os.getpid():
            continue
        try:
            if os.readlink("/proc/%s/cwd" % pid) == workdir:
                os.kill(int(pid), signal.SIGKILL)
                stopped.append(int(pid))
        except OSError:
            pass
    for _ in range(50):
        if not any(os.path.exists("/proc/%d" % p) for p in stopped):
            break
        time.sleep(0.1)
    return stopped


def main():
    module = AnsibleModule(
        argument_spec=dict(
            root=dict(type="path", required=True),
            run=dict(type="str", required=True),
            machine=dict(type="str", required=True),
            destinations=dict(type="list", elements="str", default=[]),
            host=dict(type="str", required=True),
            state=dict(type="str", choices=["start", "end"], default="start"),
            stop=dict(type="bool", default=False),
        ),
        supports_check_mode=False,
    )
    p = module.params
    root = os.path.normpath(p["root"])
    where = "%s: work folder " % p["host"]
    if not os.path.isabs(root):
        module.fail_json(msg=where + "root %s is not an absolute path" % root)
    for name in (p["run"], p["machine"]):
        if name in ("", ".", "..") or "/" in name:
            module.fail_json(msg=where + "name '%s' is not a plain file name" % name)
    workdir = os.path.join(root, p["run"], p["machine"])

    if p["state"] == "end":
        stopped = stop_processes(workdir) if p["stop"] else []
        module.exit_json(changed=bool(stopped), stopped=stopped, workdir=workdir,
                         devices=devices(p["destinations"]))

    uid = os.geteuid()
    changed = []
    # Every part above the root: root's or ours, and nobody else's to write.
    parts = []
    path = root
    while True:
        parts.append(path)
        if path == "/":
            break
        path = os.path.dirname(path)
    try:
        for path in reversed(parts[1:]):
            if not os.path.lexists(path):
                os.mkdir(path, 0o755)
                changed.append(path)
            why = part_problem(path, os.lstat(path), uid, False)
            if why:
                module.fail_json(msg=where + "root %s refused: %s" % (root, why))
        for path in (root, os.path.join(root, p["run"])):
            why = make_private(path, uid, True, changed)
            if why:
                module.fail_json(msg=where + "root %s refused: %s" % (root, why))
        try:
            os.mkdir(workdir, 0o700)
        except FileExistsError:
            module.fail_json(msg=where + "%s exists already: choose another vantor_run_id" % workdir)
        changed.append(workdir)
    except OSError as e:
        module.fail_json(msg=where + "root %s: %s" % (root, e))
    module.exit_json(changed=bool(changed), workdir=workdir, devices=devices(p["destinations"]))


if __name__ == "__main__":
    main()
