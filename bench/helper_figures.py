#!/usr/bin/env python3
"""Figures of a running native helper that no HTTP load tool gives: resident memory with many
connections open, ping latency on fresh connections while starts hash large files, and how
fast captured standard error reaches the log. Prints figures only; asserts nothing.

usage: helper_figures.py memory PID CONNECTIONS
       helper_figures.py pings-while-hashing FILE STARTS
       helper_figures.py capture DEMO LINES
"""

import http.client
import json
import socket
import sys
import threading
import time

HOST, PORT = "127.0.0.1", 47890
PING = b"GET /ping HTTP/1.1\r\nHost: 127.0.0.1:47890\r\n\r\n"


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS")


def mib(kib):
    return f"{kib / 1024:.1f} MiB"


def read_reply(connection):
    """Reads one ping answer (headers and its 64-byte body) from a raw socket."""
    data = b""
    while b"\r\n\r\n" not in data or len(data.split(b"\r\n\r\n", 1)[1]) < 64:
        chunk = connection.recv(4096)
        if not chunk:
            raise RuntimeError("connection closed")
        data += chunk


def memory(pid, count):
    connections = []
    for _ in range(count):
        connection = socket.create_connection((HOST, PORT))
        connection.sendall(PING)
        connections.append(connection)
    for connection in connections:
        read_reply(connection)
    time.sleep(0.5)
    loaded = resident_kib(pid)
    for connection in connections:
        connection.close()
    time.sleep(3)
    print(f"resident with {count} keep-alive connections open: {mib(loaded)}")
    print(f"resident 3 s after they closed: {mib(resident_kib(pid))}")


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def start(path):
    connection = http.client.HTTPConnection(HOST, PORT, timeout=600)
    connection.request("POST", "/start", json.dumps({"path": path, "arg": ""}),
                       {"Content-Type": "application/json"})
    connection.getresponse().read()
    connection.close()


def pings_while_hashing(path, starts):
    threads = [threading.Thread(target=start, args=(path,)) for _ in range(starts)]
    began = time.monotonic()
    for thread in threads:
        thread.start()
    latencies = []
    while any(thread.is_alive() for thread in threads):
        sent = time.monotonic()
        with socket.create_connection((HOST, PORT)) as connection:
            connection.sendall(PING)
            read_reply(connection)
        latencies.append((time.monotonic() - sent) * 1000)
        time.sleep(0.005)
    for thread in threads:
        thread.join()
    print(f"{starts} starts hashing at once took {time.monotonic() - began:.2f} s; "
          f"{len(latencies)} pings on fresh connections meanwhile: "
          f"p50 {percentile(latencies, 0.5):.1f} ms, p99 {percentile(latencies, 0.99):.1f} ms, "
          f"max {max(latencies):.1f} ms")


def capture(demo, lines):
    """The demo writes `lines` numbered lines at once, then a last one; the rate is lines over
    the time from the start request until the last line is in the log."""
    arg = f"count:{lines};lines:the last line"
    connection = http.client.HTTPConnection(HOST, PORT, timeout=60)
    began = time.monotonic()
    connection.request("POST", "/start", json.dumps({"path": demo, "arg": arg}),
                       {"Content-Type": "application/json"})
    answer = connection.getresponse().read()
    if answer:
        raise RuntimeError(f"the demo did not start: {answer.decode()}")
    while True:
        connection.request("GET", "/logs")
        if connection.getresponse().read().endswith(b"\n\nthe last line\n"):
            break
        time.sleep(0.002)
    seconds = time.monotonic() - began
    connection.request("POST", "/stop")
    connection.getresponse().read()
    print(f"capture: {lines + 1} lines reached the log in {seconds * 1000:.0f} ms: "
          f"{(lines + 1) / seconds / 1e6:.2f} M lines/s")


if __name__ == "__main__":
    command, first, second = sys.argv[1], sys.argv[2], int(sys.argv[3])
    {"memory": lambda: memory(int(first), second),
     "pings-while-hashing": lambda: pings_while_hashing(first, second),
     "capture": lambda: capture(first, second)}[command]()
