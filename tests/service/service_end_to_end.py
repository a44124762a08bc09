#!/usr/bin/env python3
"""helper.exe as the real service TovraHelperService under Wine, with Wine's SCM as the peer:
registration, start with arguments, status, controls, the control API over HTTP/1.1 and
HTTP/2, a managed program that outlives the stop, stops that are answered, start after start,
the console run, and a taken port; each end of the service reported to the SCM with its
cause."""

import argparse
import hashlib
import json
import os
import socket
import sys
import unittest
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import http_client  # noqa: E402
from wine_service import SERVICE, SERVICE_RUNNING, SERVICE_STOPPED, WinePrefix, windows_path  # noqa: E402

DEMO_IMAGE = "managed_demo.exe"
OPTIONS = None
PREFIX = None

RUNNING_STATUS = {"type": 0x10, "state": SERVICE_RUNNING, "controls": 1, "exit": 0, "specific": 0,
                  "checkpoint": 0, "wait_hint": 0}
INTERROGATE = 4
WSAEADDRINUSE = 10048
# PAUSE, SHUTDOWN, PRESHUTDOWN and user codes: none is accepted; delivered or not, the
# service goes on running.
REFUSED_CONTROLS = (2, 5, 15, 128, 200, 255)
# ControlService succeeded (no ERROR_BROKEN_PIPE) and the service's process ended with 0.
ANSWERED_STOP = {"control_error": 0, "exit_code": 0}
# The answer to a stop and the end of the process race under Wine: one run of start and stop
# shows little, several show a loss.
STOP_CYCLES = 5
# Starts whose first RUNNING is checked against the port.
STARTS_WATCHED = 20


def probe(*args):
    return PREFIX.probe(*args)


def wine(*args, check=True):
    return PREFIX.wine(*args, check=check)


def bytes_before_close(connection):
    """What the peer sent before its end closed or reset the connection."""
    received = b""
    try:
        while chunk := connection.recv(1024):
            received += chunk
    except ConnectionResetError:
        pass
    return received


def program_entries(entries):
    """The log entries without the metric adjuster's, which come at times of their own."""
    return [entry for entry in entries if not entry.startswith("[tun-metric]")]


def demo_digest():
    with open(OPTIONS.demo, "rb") as demo:
        return hashlib.sha256(demo.read()).hexdigest().encode()


class ServiceUnderWine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        PREFIX.start_persistent()
        cls.addClassCleanup(cls.end_prefix)
        wine("sc", "delete", SERVICE, check=False)
        wine("sc", "create", SERVICE, "binPath=", windows_path(OPTIONS.helper), "type=", "own", "start=", "demand")

    @classmethod
    def end_prefix(cls):
        probe("kill", DEMO_IMAGE)
        wine("sc", "delete", SERVICE, check=False)
        PREFIX.end()

    def tearDown(self):
        probe("kill", DEMO_IMAGE)
        if probe("status", SERVICE).get("state") == SERVICE_RUNNING:
            probe("stop-wait", SERVICE)
        http_client.wait_for_closed_port()

    def test_from_a_console_it_prints_one_error_line_and_ends_with_1(self):
        done = wine(OPTIONS.helper, check=False)
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stdout, "")
        self.assertRegex(done.stderr,
                         r'\AError: Winapi\(Os \{ code: 1063, kind: Uncategorized, message: "[^"\n]+" \}\)\n\Z')

    def test_the_service_runs_serves_refuses_controls_and_stops_leaving_the_managed_program(self):
        # Start arguments are accepted and change nothing.
        self.assertEqual(probe("start", SERVICE, "--port", "1", "two words"), {"started": 1})
        status = PREFIX.wait_for_status(SERVICE_RUNNING)
        self.assertEqual({key: status[key] for key in RUNNING_STATUS}, RUNNING_STATUS)
        service_pid = status["pid"]

        for http2 in (False, True):
            reply = http_client.wait_for_ping() if not http2 else http_client.request("GET", "/ping", http2=True)
            self.assertEqual((reply.status, reply.version, reply.body), (200, "2" if http2 else "1.1", demo_digest()))

        self.assertEqual(probe("control", SERVICE, str(INTERROGATE)), {"sent": 1, "state": SERVICE_RUNNING})
        for control in REFUSED_CONTROLS:
            probe("control", SERVICE, str(control))
            status = probe("status", SERVICE)
            self.assertEqual((status["state"], status["pid"]), (SERVICE_RUNNING, service_pid), f"control {control}")
            self.assertEqual(http_client.request("GET", "/ping").status, 200, f"control {control}")

        body = json.dumps({"path": windows_path(OPTIONS.demo), "arg": "lines:first line|second line;sleep:600000"})
        reply = http_client.request("POST", "/start", body)
        self.assertEqual((reply.status, reply.body), (200, b""))
        http_client.wait_for_log_lines(["first line", "second line"])
        self.assertEqual(probe("count", DEMO_IMAGE), {"count": 1})

        self.assertEqual(probe("stop-wait", SERVICE), ANSWERED_STOP)
        # Reported as a clean stop: the SCM applies no failure actions to it.
        status = PREFIX.wait_for_status(SERVICE_STOPPED)
        self.assertEqual((status["state"], status["exit"]), (SERVICE_STOPPED, 0), status)
        http_client.wait_for_closed_port()
        self.assertEqual(probe("count", DEMO_IMAGE), {"count": 1})

    def test_the_service_sees_its_program_end_and_a_stop_asks_the_program_first(self):
        self.start_and_wait_until_it_serves()
        self.assertEqual(json.loads(http_client.request("GET", "/status").body)["program"], None)
        # A follower of the log, waiting from the beginning: the first start wakes it.
        first_change = ThreadPoolExecutor(1).submit(http_client.request, "GET", "/events?after=0&wait=25", None, True)

        asked = json.dumps({"path": windows_path(OPTIONS.demo), "arg": "asked:clean:200;lines:ready;sleep:600000"})
        self.assertEqual(http_client.request("POST", "/start", asked).body, b"")
        http_client.wait_for_log_lines(["ready"])
        self.assertEqual(http_client.request("POST", "/stop").body, b"")
        # The stop answered after the program had cleaned up and ended of itself.
        entries = program_entries(http_client.log_entries(http_client.request("GET", "/logs").body.decode()))
        self.assertEqual(entries[-1], "cleaned up", entries)
        program = json.loads(http_client.request("GET", "/status").body)["program"]
        self.assertEqual((program["state"], program["exit_code"], program["forced"]), ("stopped", 0, False), program)

        exits = json.dumps({"path": windows_path(OPTIONS.demo), "arg": "lines:last words;exit:3"})
        self.assertEqual(http_client.request("POST", "/start", exits).body, b"")
        entries = program_entries(http_client.wait_for_log_lines(["[program] ended with exit code 3"]))
        self.assertEqual(entries[entries.index("last words") + 1], "[program] ended with exit code 3", entries)
        program = json.loads(http_client.request("GET", "/status").body)["program"]
        self.assertEqual((program["state"], program["exit_code"]), ("exited", 3), program)

        # The same story through /events: the program's changes among its lines, the last
        # as /status shows it; then what comes next, if anything (the adjuster's message).
        woken = first_change.result()
        self.assertEqual(woken.status, 200)
        self.assertEqual(json.loads(woken.body.split(b"\n")[0])["seq"], 1)
        events = [json.loads(line) for line in http_client.request("GET", "/events").body.decode().splitlines()]
        changes = [event["program"] for event in events if "program" in event]
        self.assertEqual([change["state"] for change in changes], ["running", "stopped", "running", "exited"])
        self.assertEqual(changes[-1], program)
        texts = [event["text"] for event in events if "text" in event]
        self.assertLess(texts.index("ready"), texts.index("last words"))
        newest = events[-1]["seq"]
        waited = http_client.request("GET", f"/events?after={newest}&wait=1")
        self.assertEqual(waited.status, 200)
        self.assertEqual([json.loads(line)["seq"] for line in waited.body.decode().splitlines()],
                         list(range(newest + 1, newest + 1 + len(waited.body.splitlines()))))

    def start_and_wait_until_it_serves(self):
        self.assertEqual(probe("start", SERVICE), {"started": 1})
        status = PREFIX.wait_for_status(SERVICE_RUNNING)
        self.assertEqual(status["state"], SERVICE_RUNNING, status)
        http_client.wait_for_ping()

    def assert_stopped_cleanly(self):
        status = PREFIX.wait_for_status(SERVICE_STOPPED)
        self.assertEqual((status["state"], status["exit"]), (SERVICE_STOPPED, 0), status)
        http_client.wait_for_closed_port()

    def test_every_stop_is_answered_and_ends_the_process_with_0_leaving_a_request_unanswered(self):
        for cycle in range(STOP_CYCLES):
            self.start_and_wait_until_it_serves()
            # A request in progress: its head is not complete when the stop comes.
            with socket.create_connection((http_client.HOST, http_client.PORT), timeout=30) as pending:
                pending.sendall(b"GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n")
                self.assertEqual(probe("stop-wait", SERVICE), ANSWERED_STOP, f"cycle {cycle}")
                self.assertEqual(bytes_before_close(pending), b"", f"cycle {cycle}")
            self.assert_stopped_cleanly()

    def test_net_stop_reports_success(self):
        self.start_and_wait_until_it_serves()
        stopped = wine("net", "stop", SERVICE, check=False)
        self.assertEqual(stopped.returncode, 0, stopped)
        self.assertNotIn("broken pipe", (stopped.stdout + stopped.stderr).lower())
        self.assert_stopped_cleanly()

    def test_the_port_accepts_the_moment_running_is_first_seen(self):
        for start in range(STARTS_WATCHED):
            watched = probe("start-watch", SERVICE)
            # START_PENDING (2) may pass between two looks; RUNNING (4) is where it ends.
            self.assertIn(watched.get("states"), (4, "2,4"), f"start {start}: {watched}")
            self.assertEqual(watched.get("accepted"), 1, f"start {start}: the port refused a client at RUNNING")
            self.assertEqual(probe("stop-wait", SERVICE), ANSWERED_STOP, f"start {start}")
            http_client.wait_for_closed_port()

    def test_with_the_port_taken_the_service_never_shows_running_and_stops_with_10048(self):
        with http_client.port_holder():
            for _ in range(3):
                watched = probe("start-watch", SERVICE)
                # START_PENDING (2) may pass between two looks; RUNNING (4) is never seen.
                self.assertIn(watched.get("states"), (1, "2,1"), watched)
                self.assertEqual(watched.get("exit"), WSAEADDRINUSE, watched)
                PREFIX.wait_for_status(SERVICE_STOPPED)

    def test_with_the_port_taken_the_service_reports_the_cause_and_its_process_ends_with_1(self):
        with http_client.port_holder():
            # The process ends with 1 as soon as it has reported why: a stop with an error.
            self.assertEqual(probe("start-wait", SERVICE), {"control_error": 0, "exit_code": 1})
            status = PREFIX.wait_for_status(SERVICE_STOPPED)
            self.assertEqual((status["state"], status["exit"]), (SERVICE_STOPPED, WSAEADDRINUSE), status)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    for option in ("--wine-run", "--prefix", "--helper", "--probe", "--demo"):
        parser.add_argument(option, required=True)
    OPTIONS, rest = parser.parse_known_args()
    PREFIX = WinePrefix(OPTIONS.wine_run, OPTIONS.prefix, OPTIONS.probe)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
