#!/usr/bin/env python3
"""The native helper in the foreground: served until SIGTERM or SIGINT, which end it at once
with exit code 0 and leave a managed program running; a second helper finds the port taken."""

import argparse
import json
import os
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import http_client  # noqa: E402

HELPER = None
DEMO = None


class Helper:
    """A helper in the foreground. Its output goes to files, not pipes: a managed program
    inherits the helper's standard output and would hold a pipe open past the helper's end."""

    def __init__(self, arguments=(), processors=None):
        """With `arguments`, and on the `processors` named only, when given."""
        self.out = tempfile.TemporaryFile()
        self.err = tempfile.TemporaryFile()
        pin = (lambda: os.sched_setaffinity(0, processors)) if processors else None
        self.process = subprocess.Popen([HELPER, *arguments], stdout=self.out, stderr=self.err, preexec_fn=pin)
        try:
            http_client.wait_for_ping()
        except BaseException:
            self.stop(signal.SIGKILL)
            raise

    def kill(self):
        """Ends a helper that a failed test left running, so that the port is free again."""
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()

    def stop(self, stop_signal):
        """Exit code, standard output and standard error after the signal."""
        self.process.send_signal(stop_signal)
        code = self.process.wait(timeout=30)
        self.out.seek(0)
        self.err.seek(0)
        written = self.out.read(), self.err.read()
        self.out.close()
        self.err.close()
        return (code,) + written


def demo_pid_from_log(entries):
    return next(int(entry.removeprefix("pid=")) for entry in entries if entry.startswith("pid="))


def kill_if_running(pid):
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def is_running(pid):
    # A child of the ended helper that has exited is reaped by init, so a signal 0 that
    # reaches it means it runs.
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    with open(f"/proc/{pid}/stat") as stat:
        return stat.read().split(") ")[1][0] != "Z"


class ForegroundHost(unittest.TestCase):
    def setUp(self):
        # Runs last, after the cleanups that end what a failed test left running.
        self.addCleanup(http_client.wait_for_closed_port)

    def test_a_stop_signal_ends_the_helper_with_0_and_leaves_the_managed_program(self):
        for stop_signal in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=stop_signal.name):
                helper = Helper()
                self.addCleanup(helper.kill)
                arg = f"pid;lines:before {stop_signal.name}|second line;sleep:600000"
                reply = http_client.request("POST", "/start", json.dumps({"path": DEMO, "arg": arg}))
                self.assertEqual((reply.status, reply.body), (200, b""))
                demo_pid = demo_pid_from_log(
                    http_client.wait_for_log_lines([f"before {stop_signal.name}", "second line"]))
                self.addCleanup(kill_if_running, demo_pid)

                stopped = helper.stop(stop_signal)
                self.assertEqual(stopped, (0, b"", b""))
                http_client.wait_for_closed_port()
                self.assertTrue(is_running(demo_pid))

    def test_a_second_helper_finds_the_port_taken_and_ends_with_1(self):
        first = Helper()
        self.addCleanup(first.kill)
        try:
            second = subprocess.run([HELPER], capture_output=True, timeout=60)
            self.assertEqual(second.returncode, 1)
            self.assertEqual(second.stdout, b"")
            lines = second.stderr.decode().splitlines()
            self.assertEqual(len(lines), 1, lines)
            self.assertTrue(lines[0].startswith("error binding to 127.0.0.1:47890: "), lines)
            self.assertGreater(len(lines[0]), len("error binding to 127.0.0.1:47890: "))
            self.assertEqual(http_client.request("GET", "/ping").status, 200)
        finally:
            self.assertEqual(first.stop(signal.SIGTERM), (0, b"", b""))


    def threads_of_helper(self, arguments=(), processors=None):
        """The threads of a helper that serves (its connection threads are all running once it
        answers)."""
        helper = Helper(arguments, processors)
        self.addCleanup(helper.kill)
        try:
            return len(os.listdir(f"/proc/{helper.process.pid}/task"))
        finally:
            self.assertEqual(helper.stop(signal.SIGTERM), (0, b"", b""))
            http_client.wait_for_closed_port()

    def test_one_connection_thread_per_processor_it_may_run_on_unless_told_how_many(self):
        first_two = sorted(os.sched_getaffinity(0))[:2]
        on_one = self.threads_of_helper(processors=first_two[:1])
        self.assertEqual(self.threads_of_helper(processors=first_two), on_one + 1)
        self.assertEqual(self.threads_of_helper(["--connection-threads", "5"], processors=first_two[:1]), on_one + 4)

    def test_arguments_other_than_a_connection_thread_count_are_refused_with_one_line_and_2(self):
        count = "--connection-threads takes a count from 1 to 256"
        for arguments, line in ((["--connection-threads", "0"], f"{count}, not '0'"),
                                (["--connection-threads", "257"], f"{count}, not '257'"),
                                (["--connection-threads", "-1"], f"{count}, not '-1'"),
                                (["--connection-threads", "2x"], f"{count}, not '2x'"),
                                (["--connection-threads", ""], f"{count}, not ''"),
                                (["--connection-threads"], count),
                                (["--connection-threads", "2", "--connection-threads", "2"],
                                 "--connection-threads given twice"),
                                (["--threads", "2"], "unknown option: --threads"),
                                (["2"], "unknown option: 2")):
            with self.subTest(arguments=arguments):
                refused = subprocess.run([HELPER, *arguments], capture_output=True, timeout=60)
                self.assertEqual((refused.returncode, refused.stdout, refused.stderr.decode()), (2, b"", line + "\n"))


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--helper", required=True)
    parser.add_argument("--demo", required=True)
    options, rest = parser.parse_known_args()
    HELPER, DEMO = options.helper, options.demo
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
