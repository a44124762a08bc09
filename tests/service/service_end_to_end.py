#!/usr/bin/env python3
"""helper.exe as the real service TovraHelperService under Wine, with Wine's SCM as the peer:
registration, start with arguments, status, controls, the control API over HTTP/1.1 and
HTTP/2, a managed program that outlives the stop, the console run and a taken port."""

import argparse
import hashlib
import json
import os
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import http_client  # noqa: E402

SERVICE = "TovraHelperService"
DEMO_IMAGE = "managed_demo.exe"
OPTIONS = None

SERVICE_RUNNING = 4
RUNNING_STATUS = {"type": 0x10, "state": SERVICE_RUNNING, "controls": 1, "exit": 0, "specific": 0,
                  "checkpoint": 0, "wait_hint": 0}
INTERROGATE = 4
# PAUSE, SHUTDOWN, PRESHUTDOWN and user codes: none is accepted; delivered or not, the
# service goes on running.
REFUSED_CONTROLS = (2, 5, 15, 128, 200, 255)


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def wine_environment():
    return dict(os.environ, WINEPREFIX=os.path.abspath(OPTIONS.prefix), WINEDEBUG="-all")


def wine(*args, check=True):
    done = subprocess.run([OPTIONS.wine_run, OPTIONS.prefix, *args], capture_output=True, text=True, timeout=120)
    if check and done.returncode != 0:
        raise AssertionError(f"{args} failed ({done.returncode}): {done.stdout} {done.stderr}")
    return done


def probe(*args):
    """The probe's one line of key=value pairs, as a dict of ints where they are numbers."""
    done = wine(OPTIONS.probe, *args, check=False)
    pairs = dict(item.split("=", 1) for item in done.stdout.split())
    return {key: int(value) if value.isdigit() else value for key, value in pairs.items()}


def wineserver(*args):
    subprocess.run(["wineserver", *args], env=wine_environment(), stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False, timeout=120)


def start_persistent_prefix():
    """A prefix whose server ends takes its services with it, so the server started here
    stays until the end. The server and the prefix's own processes (the SCM among them) keep
    the standard streams of whoever started them: they get none of the test's pipes."""
    quiet = {"stdin": subprocess.DEVNULL, "stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
    # The first run makes the prefix if need be and waits for its server to end.
    subprocess.run([OPTIONS.wine_run, OPTIONS.prefix, "cmd", "/c", "exit"], check=True, timeout=300, **quiet)
    wineserver("-k")
    wineserver("-p")
    subprocess.run([OPTIONS.wine_run, OPTIONS.prefix, "cmd", "/c", "exit"], check=True, timeout=300, **quiet)


def wait_for_status(state, deadline_seconds=60):
    deadline = time.monotonic() + deadline_seconds
    while True:
        status = probe("status", SERVICE)
        if status.get("state") == state or time.monotonic() > deadline:
            return status
        time.sleep(0.1)


def demo_digest():
    with open(OPTIONS.demo, "rb") as demo:
        return hashlib.sha256(demo.read()).hexdigest().encode()


class ServiceUnderWine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        start_persistent_prefix()
        cls.addClassCleanup(cls.end_prefix)
        wine("sc", "delete", SERVICE, check=False)
        wine("sc", "create", SERVICE, "binPath=", windows_path(OPTIONS.helper), "type=", "own", "start=", "demand")

    @classmethod
    def end_prefix(cls):
        probe("kill", DEMO_IMAGE)
        wine("sc", "delete", SERVICE, check=False)
        wineserver("-k")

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
        status = wait_for_status(SERVICE_RUNNING)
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

        stopped = probe("stop-wait", SERVICE)
        self.assertEqual(stopped["exit_code"], 0, stopped)
        http_client.wait_for_closed_port()
        self.assertEqual(probe("count", DEMO_IMAGE), {"count": 1})

    def test_with_the_port_taken_the_service_process_ends_with_1(self):
        with socket.socket() as holder:
            # SO_REUSEADDR only steps over connections of earlier tests left in TIME_WAIT;
            # a listening socket still keeps every other listener off the port.
            holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            holder.bind(("127.0.0.1", 47890))
            holder.listen()
            ended = probe("start-wait", SERVICE)
            self.assertEqual(ended.get("exit_code"), 1, ended)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    for option in ("--wine-run", "--prefix", "--helper", "--probe", "--demo"):
        parser.add_argument(option, required=True)
    OPTIONS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
