#!/usr/bin/env python3
"""Starts that replace a running program, each waited for until the new program has written
its first line: against a helper whose stop asks the program first (the service's grace), and
against one whose stop forces it at once (a grace of 0). Prints figures only; asserts nothing.

usage: bench/replacing_starts.py [STARTS]   (default 100)
Uses the native build's test host (build/native, or TOVRA_BUILD_DIR) on 127.0.0.1:47890.
Each program handles the request to end by exiting at once (the demo's asked:clean:0), so
the asking path is measured whole: signal, the program's own exit, its end noticed and
recorded. Three rounds alternate between the two hosts; the median is shown.
"""

import http.client
import json
import os
import socket
import statistics
import subprocess
import sys
import time

HOST, PORT = "127.0.0.1", 47890
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get("TOVRA_BUILD_DIR", os.path.join(ROOT, "build", "native"))
HOST_PROGRAM = os.path.join(BUILD, "tests", "control_api", "control_api_host")
DEMO = os.path.join(BUILD, "tools", "managed_demo", "managed_demo")
ROUNDS = 3


def serve(grace_ms):
    command = [HOST_PROGRAM] + (["--stop-grace-ms", str(grace_ms)] if grace_ms is not None else [])
    server = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        try:
            socket.create_connection((HOST, PORT), timeout=1).close()
            return server
        except OSError:
            time.sleep(0.02)
    server.kill()
    raise RuntimeError("the host did not listen")


def stop_serving(server):
    server.kill()
    server.wait()
    while True:
        try:
            socket.create_connection((HOST, PORT), timeout=1).close()
            time.sleep(0.05)
        except OSError:
            return


def seconds_per_start(starts):
    """Mean seconds from a start's request until its program has written its first line."""
    connection = http.client.HTTPConnection(HOST, PORT, timeout=60)
    began = time.monotonic()
    for start in range(starts):
        ready = f"ready-{start}-{time.monotonic_ns()}"
        body = json.dumps({"path": DEMO, "arg": f"asked:clean:0;lines:{ready};sleep:600000"})
        connection.request("POST", "/start", body, {"Content-Type": "application/json"})
        answer = connection.getresponse().read()
        if answer:
            raise RuntimeError(f"the start failed: {answer!r}")
        while True:
            connection.request("GET", "/logs")
            if ready.encode() in connection.getresponse().read():
                break
    spent = time.monotonic() - began
    connection.request("POST", "/stop")
    connection.getresponse().read()
    connection.close()
    return spent / starts


def main():
    starts = int(sys.argv[1]) if len(sys.argv) > 1 else 100
    for path in (HOST_PROGRAM, DEMO):
        if not os.path.exists(path):
            sys.exit(f"no {path}: build the native preset first")
    figures = {"asked first (grace 5 s)": [], "forced at once (grace 0)": []}
    for _ in range(ROUNDS):
        for name, grace in (("asked first (grace 5 s)", None), ("forced at once (grace 0)", 0)):
            server = serve(grace)
            try:
                figures[name].append(seconds_per_start(starts))
            finally:
                stop_serving(server)
    asked, forced = (statistics.median(values) for values in figures.values())
    for name, value in zip(figures, (asked, forced)):
        print(f"{starts} replacing starts, {name}: {value * 1000:.2f} ms per start, {1 / value:.0f} starts/s")
    print(f"ratio asked / forced: {asked / forced:.2f}")


if __name__ == "__main__":
    main()
