#!/usr/bin/python3
# The vantor role's work on a client, without a shell: the private work
# folder (every part of the work root a real folder owned by root or the
# running user and writable by nobody else, so no other user can swap a
# link or a package into it), the start of vantor from an argument list in
# one round trip, its status, and the end (stopping what still runs, the
# destinations' file systems read again).
import os
import pwd
import signal
import stat
import subprocess
import time

from ansible.module_utils.basic import AnsibleModule

DOCUMENTATION = r"""
module: vantor_workdir
short_description: Private work folder of a vantor fleet run
description:
  - C(state=prepare) checks every part of C(root), makes it 0700 (owned by
    the running user) when missing, and makes C(root)/C(run) (0700).
  - C(state=start) does the same, makes the fresh work folder
    C(root)/C(run)/C(machine) (0700), reads the device of every destination
    and starts C(argv) there, detached, with its output in vantor.out and
    its exit code, when it ends, in vantor.rc.
  - C(state=status) says whether the run has ended, its exit code and the
    end of its output.
  - C(state=end) stops (SIGKILL) every process whose working directory is the
    work folder when C(stop) is set, and reads the devices again.
options:
  root: {description: The work root., type: path, required: true}
  run: {description: The run ID., type: str, required: true}
  machine: {description: The machine ID as vantor cuts it., type: str, required: true}
  destinations: {description: Destination paths whose file system is read., type: list, elements: str, default: []}
  host: {description: The inventory name, for the messages., type: str, required: true}
  argv: {description: The command to start (state=start), never run by a shell., type: list, elements: str, default: []}
  state: {description: What to do., type: str, choices: [prepare, start, status, end], default: start}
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


def launch(argv, workdir):
    """Starts argv in workdir under a detached supervisor that records its
    exit code; returns the child's pid, or raises OSError when it cannot
    start."""
    r, w = os.pipe()
    pid = os.fork()
    if pid == 0:
        try:
            os.close(r)
            os.setsid()
            if os.fork():
                os._exit(0)
            os.chdir(workdir)
            null = os.open(os.devnull, os.O_RDWR)
            out = os.open("vantor.out", os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o600)
            os.dup2(null, 0)
            os.dup2(out, 1)
            os.dup2(out, 2)
            os.closerange(3, w)
            os.closerange(w + 1, 65536)
            try:
                child = subprocess.Popen(argv, stdin=0, stdout=1, stderr=2, close_fds=True)
            except OSError as e:
                os.write(w, ("error %s" % e).encode())
                os._exit(0)
            os.write(w, ("started %d" % child.pid).encode())
            os.close(w)
            rc = child.wait()
            # A signal's death as the shell shows it (128 + signal).
            rc = 128 - rc if rc < 0 else rc
            with open("vantor.rc.new", "w") as f:
                f.write("%d\n" % rc)
            os.rename("vantor.rc.new", "vantor.rc")
        finally:
            os._exit(0)
    os.close(w)
    os.waitpid(pid, 0)
    said = b""
    while True:
        piece = os.read(r, 4096)
        if not piece:
            break
        said += piece
    os.close(r)
    text = said.decode("utf-8", "replace")
    if not text.startswith("started "):
        raise OSError(text[len("error "):] if text.startswith("error ") else "the start did not report")
    return int(text.split()[1])


def status(workdir):
    try:
        with open(os.path.join(workdir, "vantor.rc")) as f:
            rc = int(f.read().strip())
    except (OSError, ValueError):
        return {"finished": 0}
    try:
        with open(os.path.join(workdir, "vantor.out"), "rb") as f:
            f.seek(0, os.SEEK_END)
            f.seek(max(0, f.tell() - 4096))
            tail = f.read().decode("utf-8", "replace")
    except OSError:
        tail = ""
    return {"finished": 1, "rc": rc, "stdout": tail}


def main():
    module = AnsibleModule(
        argument_spec=dict(
            root=dict(type="path", required=True),
            run=dict(type="str", required=True),
            machine=dict(type="str", required=True),
            destinations=dict(type="list", elements="str", default=[]),
            host=dict(type="str", required=True),
            argv=dict(type="list", elements="str", default=[]),
            state=dict(type="str", choices=["prepare", "start", "status", "end"], default="start"),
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

    if p["state"] == "status":
        module.exit_json(changed=False, workdir=workdir, **status(workdir))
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
        if p["state"] == "prepare":
            module.exit_json(changed=bool(changed), workdir=workdir)
        try:
            os.mkdir(workdir, 0o700)
        except FileExistsError:
            module.fail_json(msg=where + "%s exists already: choose another vantor_run_id" % workdir)
        changed.append(workdir)
    except OSError as e:
        module.fail_json(msg=where + "root %s: %s" % (root, e))
    found = devices(p["destinations"])
    try:
        pid = launch(p["argv"], workdir)
    except OSError as e:
        module.fail_json(msg="%s: vantor cannot start: %s" % (p["host"], e), devices=found)
    module.exit_json(changed=True, workdir=workdir, devices=found, pid=pid)


if __name__ == "__main__":
    main()
