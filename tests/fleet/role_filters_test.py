#!/usr/bin/python3
"""Tests of the vantor role's filters (deploy/ansible/roles/vantor/filter_plugins): the machine ID rules, the checks before any
test, and the summary's verdict for each kind of client outcome."""
import json
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "../../deploy/ansible/roles/vantor/filter_plugins"))
import vantor  # noqa: E402

# The machine ID cases vantor's own tests read too (src/intake/machine_id_table_test.cpp).
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "../data/machine_ids.json"),
          encoding="utf-8") as _f:
    ID_TABLE = json.load(_f)

STATS = ("Destination          Size transfered     AVR  performance   #pass    #failure\r\n"
         "/mnt/share           65536                1638.4 Kb/sec      4        {f}\r\n\r\n")


def host(machine_id, dests="/mnt/share", switches="-s 64k -n 2", **extra):
    hv = {"vantor_id": machine_id, "vantor_dest_list": dests.split(), "vantor_switches": switches}
    hv.update(extra)
    return hv


class MachineIds(unittest.TestCase):
    def test_legal_id_from_host_names(self):
        for name, want in [("client1", "client1"), ("pc2.lab.example", "pc2-lab-example"),
                           ("10.0.0.7", "10-0-0-7"), ("-web_1", "web_1"), ("a/../b", "a----b"),
                           ("T1.bac", "T1-bac"), ("日本", "")]:
            self.assertEqual(vantor.vantor_legal_id(name), want, name)

    def test_the_shared_table(self):
        for case in ID_TABLE["cut"]:
            self.assertEqual(vantor.vantor_id_cut(case["id"]), case["cut"], case["id"])
            self.assertEqual(vantor.vantor_id_problem(case["id"]), "", case["id"])
        for case in ID_TABLE["refused"]:
            self.assertIn(case["why"], vantor.vantor_id_problem(case["id"]), case["id"])
        for case in ID_TABLE["same"]:
            hv = {"a": host(case["ids"][0]), "b": host(case["ids"][1])}
            problems = vantor.vantor_check(["a", "b"], hv)
            self.assertEqual(len(problems), 1 if case["same"] else 0, (case, problems))
            if case["same"]:
                self.assertIn("a (ID %s) and b (ID %s) have the same machine ID" % tuple(case["ids"]),
                              problems[0])

    def test_problems_of_the_role_alone(self):
        # vantor takes these; the role refuses them as file names on the controller.
        for machine_id, fragment in [("", "empty"), ("a b", "blank"), ("a\tb", "blank")]:
            self.assertIn(fragment, vantor.vantor_id_problem(machine_id), machine_id)


class ChecksBeforeAnyTest(unittest.TestCase):
    def test_a_clean_fleet_has_no_problems(self):
        hv = {"h%d" % i: host("client%d" % i) for i in range(1, 9)}
        self.assertEqual(vantor.vantor_check(sorted(hv), hv), [])

    def test_ids_alike_after_the_cut_name_every_host(self):
        hv = {"a": host("labmachine-0001"), "b": host("labmachine-0002"), "c": host("LABMACHINE-0x"),
              "d": host("labmachine")}
        problems = vantor.vantor_check(["a", "b", "c", "d"], hv)
        self.assertEqual(len(problems), 1, problems)
        self.assertIn("a (ID labmachine-0001), b (ID labmachine-0002) and c (ID LABMACHINE-0x)", problems[0])
        self.assertIn("'labmachine-0'", problems[0])

    def test_destinations_and_switches(self):
        hv = {"a": host("A", dests=""), "b": host("B", dests="/srv/backup-logs /mnt/disk-Cold"),
              "c": host("C", dests="/mnt/nas-01"), "d": host("D", switches="-s 1k -l x.log -o f -t /y")}
        problems = vantor.vantor_check(["a", "b", "c", "d"], hv)
        text = "\n".join(problems)
        self.assertIn("a: vantor_destinations is empty", text)
        self.assertIn("b: destination '/srv/backup-logs' holds '-l'", text)
        self.assertIn("b: destination '/mnt/disk-Cold' holds '-C'", text)
        self.assertNotIn("c:", text)
        self.assertIn("d: vantor_switches holds -l -o -t", text)
        self.assertEqual(len(problems), 4, problems)

    def test_switches_become_arguments_never_shell_text(self):
        for given, want in [
                ("-s 1k -n 1 -C nightly $(touch /tmp/PWNED)",
                 ["-s", "1k", "-n", "1", "-C", "nightly", "$(touch", "/tmp/PWNED)"]),
                ('-s 1k -C "Bob\'s nightly; rm -rf /"', ["-s", "1k", "-C", "Bob's nightly; rm -rf /"]),
                (["-s", "1k", "-C", "Bob's nightly"], ["-s", "1k", "-C", "Bob's nightly"]),
                ([], []), (None, [])]:
            self.assertEqual(vantor.vantor_switch_args(given), want, given)
        hv = {"a": host("A", switches="-C Bob's nightly"), "b": host("B", switches=["-C", "-t x"]),
              "c": host("C", switches=["-C", "Bob's nightly"])}
        text = "\n".join(vantor.vantor_check(["a", "b", "c"], hv))
        self.assertIn("a: vantor_switches cannot be split: No closing quotation", text)
        # An argument that begins with -t is vantor's -t, wherever it stands.
        self.assertIn("b: vantor_switches holds -t", text)
        self.assertNotIn("c:", text)

    def test_hyphens_doubled_for_the_list(self):
        self.assertEqual(vantor.vantor_dest_arg(["/mnt/nas-01", "/srv/x--"]), "/mnt/nas--01 /srv/x----")


class Summary(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.dir.cleanup()

    def log(self, name, failures=0, text=""):
        path = os.path.join(self.dir.name, name + ".log")
        with open(path, "w", newline="") as f:
            f.write(text + STATS.format(f=failures) + "END of Vantor")
        return path

    def outcome(self, name, rc=0, started=True, job_finished=True, log=True, devices="2049\n---\n2049", **kw):
        hv = host(name)
        hv["vantor_outcome"] = {"started": str(started), "rc": str(rc), "job_finished": str(job_finished),
                                "kill_after": "60", "log": self.log(name, **kw) if log else "/nonexistent",
                                "destinations": ["/mnt/share"], "devices": devices}
        return hv

    def test_each_outcome_without_a_report(self):
        hv = {
            "ok": self.outcome("ok"),
            "rc1": self.outcome("rc1", rc=1),
            "cmp": self.outcome("cmp", failures=2),
            "copyerr": self.outcome("copyerr", text="> /mnt ERROR: destination file write error - /mnt/x\r\n"),
            "late": self.outcome("late", rc=124),
            "killed": self.outcome("killed", rc=137),
            "hung": self.outcome("hung", job_finished=False),
            "nolog": self.outcome("nolog", log=False),
            "moved": self.outcome("moved", devices="2049\n---\n41"),
            "gone": host("gone"),
        }
        s = vantor.vantor_summary(sorted(hv), hv)
        self.assertEqual(s["passed"], ["ok (ID ok)"])
        self.assertEqual(s["not_finished"], ["gone (ID gone)", "hung (ID hung)", "killed (ID killed)",
                                             "late (ID late)"])
        self.assertEqual(sorted(s["failed"]), sorted("%s (ID %s)" % (h, h) for h in
                                                     ["rc1", "cmp", "copyerr", "killed", "hung", "nolog",
                                                      "moved", "gone"]))
        lines = "\n".join(s["lines"])
        self.assertIn("moved (ID moved) FAILED: /mnt/share was not the same file system", lines)
        self.assertIn("killed (ID killed) FAILED: killed 60 s after SIGINT", lines)

    def test_what_a_client_said_when_vantor_did_not_run_its_test(self):
        for result, want in [
                ({"finished": 1, "rc": 2, "failed": True, "msg": "[Errno 2] No such file or directory: b'timeout'",
                  "stdout": "", "stderr": ""}, "[Errno 2] No such file or directory: b'timeout'"),
                ({"finished": 1, "rc": 127, "stderr": "timeout: failed to run command '/x/vantor': No such file"},
                 "timeout: failed to run command '/x/vantor': No such file"),
                ({"finished": 1, "rc": 3, "stdout": "banner\nERROR: something odd\nEND of Vantor\n"},
                 "ERROR: something odd"),
                ({"finished": 1, "rc": 1, "stdout": "ERROR: destination file write error - /m/x"}, ""),
                ({"finished": 1, "rc": 124, "stdout": "x"}, ""), ({"finished": 0}, "")]:
            self.assertEqual(vantor.vantor_error_text(result), want, result)
        hv = {"bad": self.outcome("bad", rc=2, log=False)}
        hv["bad"]["vantor_outcome"]["error_text"] = "[Errno 2] No such file or directory: b'timeout'"
        self.assertIn("bad (ID bad) FAILED: exit code 2; it said: [Errno 2] No such file",
                      vantor.vantor_summary(["bad"], hv)["lines"][0])

    def test_timeout_fails_only_when_asked(self):
        hv = {"late": self.outcome("late", rc=124)}
        self.assertEqual(vantor.vantor_summary(["late"], hv)["failed"], [])
        self.assertEqual(vantor.vantor_summary(["late"], hv, None, True)["failed"], ["late (ID late)"])

    def test_the_report_decides_verdict_and_finish(self):
        hv = {"a": self.outcome("a"), "b": self.outcome("b"), "c": self.outcome("c", rc=124),
              "d": self.outcome("d")}
        report = {"machines": [{"id": "a", "verdict": "PASS", "finished": True},
                               {"id": "b", "verdict": "FAIL", "finished": True, "failures": 0, "copy_errors": 1},
                               {"id": "c", "verdict": "PASS", "finished": False}]}
        s = vantor.vantor_summary(["a", "b", "c", "d"], hv, report)
        self.assertEqual(s["passed"], ["a (ID a)"])
        self.assertEqual(s["failed"], ["b (ID b)", "d (ID d)"])
        self.assertEqual(s["not_finished"], ["c (ID c)"])
        self.assertIn("d (ID d) FAILED: not in the report", "\n".join(s["lines"]))


if __name__ == "__main__":
    unittest.main()
