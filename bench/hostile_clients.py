#!/usr/bin/python3
"""What a hostile local client sees of a native helper: silent HTTP/2 connections, connections
closed before their first byte, bursts and idle connections that use up the descriptors, and
starts of files that never end. Prints one line a case; takes about a minute and a half.

usage: bench/hostile_clients.py HELPER DEMO   (the helper and the program it approves)
"""

import argparse
import json
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "control_api"))
import api_test  # noqa: E402  (its clients and helpers)

HOST, PORT = api_test.HOST, api_test.PORT


def ping(timeout):
    try:
        with socket.create_connection((HOST, PORT), timeout=timeout) as sock:
            sock.sendall(b"GET /ping HTTP/1.0\r\n\r\n")
            return api_test.recv_until_closed(sock, timeout).startswith(b"HTTP/1.0 200")
    except OSError:
        return False


def silent_http2():
    process = api_test.start_server()
    try:
        socks = {"headers only": api_test.http2_silent(api_test.http2_headers_only)[0],
                 "half a body": api_test.http2_silent(api_test.http2_half_body)[0],
                 "no window": api_test.http2_silent(api_test.http2_ping_request, window=0)[0]}
        started = time.monotonic()
        closed = {}
        while time.monotonic() - started < 45 and len(closed) < len(socks):
            for name, sock in socks.items():
                if name not in closed and api_test.closed_by_server(sock):
                    closed[name] = f"closed after {time.monotonic() - started:.1f} s"
            time.sleep(0.1)
        print("silent HTTP/2 connections:", {name: closed.get(name, "open after 45 s") for name in socks})
    finally:
        api_test.stop_server(process)


def closed_before_first_byte():
    process = api_test.start_server()
    try:
        for _ in range(os.cpu_count()):
            ping(3)
        time.sleep(1)  # the last ping's connection closes on the helper's side a moment after the client's
        before = len(os.listdir(f"/proc/{process.pid}/fd"))
        for sock in [socket.create_connection((HOST, PORT)) for _ in range(50)]:
            sock.close()
        time.sleep(3)
        held = len(os.listdir(f"/proc/{process.pid}/fd")) - before
        print(f"50 connections closed before their first byte: {held} descriptors still held 3 s later")
    finally:
        api_test.stop_server(process)


def burst():
    process = api_test.start_server(descriptor_limit=96)
    try:
        for sock in [socket.create_connection((HOST, PORT)) for _ in range(200)]:
            sock.close()
        started = time.monotonic()
        while not ping(1) and time.monotonic() - started < 45:
            pass
        print(f"descriptors limited to 96, 200 connections opened and closed: "
              f"the first ping answered {time.monotonic() - started:.1f} s after")
    finally:
        api_test.stop_server(process)


def idle_keep_alive():
    process = api_test.start_server(descriptor_limit=96)
    idle = []
    try:
        for _ in range(80):
            sock = socket.create_connection((HOST, PORT), timeout=3)
            sock.sendall(b"GET /ping HTTP/1.1\r\nHost: 127.0.0.1:47890\r\n\r\n")
            try:
                sock.recv(4096)
            except OSError:
                pass
            idle.append(sock)
        started = time.monotonic()
        answered = ping(10)
        outcome = f"answered in {time.monotonic() - started:.2f} s" if answered else "got no answer in 10 s"
        print(f"descriptors limited to 96, 80 idle keep-alive connections: a new ping {outcome}")
    finally:
        for sock in idle:
            sock.close()
        api_test.stop_server(process)


def starts_that_never_end(demo):
    folder = tempfile.mkdtemp()
    fifo = os.path.join(folder, "fifo")
    os.mkfifo(fifo)
    process = api_test.start_server()

    def start_request(path, timeout):
        done = subprocess.run(["curl", "-s", "-m", str(timeout), "-o", "/dev/null", "-w", "%{http_code}",
                               "-H", "Content-Type: application/json",
                               "--data-binary", json.dumps({"path": path, "arg": "sleep:100"}),
                               f"http://{HOST}:{PORT}/start"], capture_output=True, text=True)
        return done.stdout if done.stdout != "000" else "no answer"

    try:
        answers = [None] * 6
        paths = ["/dev/zero"] * 3 + [fifo] * 3
        threads = [threading.Thread(target=lambda i=i: answers.__setitem__(i, start_request(paths[i], 5)))
                   for i in range(6)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        started = time.monotonic()
        answer = start_request(demo, 30)
        print(f"six starts of /dev/zero and a FIFO: {answers}; then a start of the approved program: "
              f"{answer} after {time.monotonic() - started:.2f} s")
        subprocess.run(["curl", "-s", "-m", "10", "-X", "POST", f"http://{HOST}:{PORT}/stop"], capture_output=True)
    finally:
        api_test.stop_server(process)


def main():
    api_test.options = argparse.Namespace(server=sys.argv[1], wine=False)
    demo = os.path.abspath(sys.argv[2])
    silent_http2()
    closed_before_first_byte()
    burst()
    idle_keep_alive()
    starts_that_never_end(demo)


if __name__ == "__main__":
    main()
