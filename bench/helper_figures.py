#!/usr/bin/env python3
"""Figures of a running native helper that no HTTP load tool gives: resident memory with many
connections open, ping latency on fresh connections while starts hash large files, and how
fast captured standard error reaches the log. Prints figures only; asserts nothing.

usage: helper_figures.py memory PID CONNECTIONS
       helper_figures.py per-connection PID[,PID...] PORT http1|h2c|h2c-indexing|h2c-filling REQUESTS
       helper_figures.py flood PID CONNECTIONS [h2c|h2c-indexing]

h2c is a client that neither indexes its request headers nor acknowledges the server's
SETTINGS; h2c-indexing one that does both, as ordinary clients do, and sends what curl sends
(a user-agent and an accept header besides the pseudo-headers), indexed from its second
request on; h2c-filling one that acknowledges them too and fills the server's 4,096-byte
header table in every request with the smallest entries there are (a one-letter field
without a value).
       helper_figures.py pings-while-hashing FILE STARTS
       helper_figures.py capture DEMO LINES
"""

import http.client
import json
import resource
import socket
import struct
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


# HTTP/2 by prior knowledge, by hand: the preface, empty SETTINGS, and GET /ping as one
# HEADERS frame (HPACK: indexed :method GET and :scheme http, literal :path and :authority).
H2_PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + b"\x00\x00\x00\x04\x00\x00\x00\x00\x00"
H2_PING_BLOCK = (b"\x82\x86" + b"\x04\x05/ping" + b"\x01\x0f127.0.0.1:47890")
H2_SETTINGS_ACK = b"\x00\x00\x00\x04\x01\x00\x00\x00\x00"
# The indexing client's first block adds :path, :authority, user-agent and accept to the
# header table (literals with incremental indexing, names from the static table); its later
# blocks name the four entries by their index, the newest 62.
H2_INDEXING_BLOCK = (b"\x82\x86" + b"\x44\x05/ping" + b"\x41\x0f127.0.0.1:47890" + b"\x7a\x0bcurl/7.88.1" +
                     b"\x53\x03*/*")
H2_INDEXED_BLOCK = b"\x82\x86\xc1\xc0\xbf\xbe"
# Entries of 33 bytes each as the table counts them, more than it holds.
H2_FILLING_BLOCK = H2_PING_BLOCK + b"\x40\x01a\x00" * 128


def h2_ping_frame(stream, block=H2_PING_BLOCK):
    # END_STREAM | END_HEADERS
    return struct.pack(">I", len(block))[1:] + b"\x01\x05" + struct.pack(">I", stream) + block


def h2_read_until(connection, wanted, pending=b""):
    """Reads frames until one for which wanted(kind, flags, stream) holds; returns what came
    after it."""
    data = pending
    while True:
        while len(data) >= 9:
            length = int.from_bytes(data[:3], "big")
            if len(data) < 9 + length:
                break
            kind, flags, sid = data[3], data[4], int.from_bytes(data[5:9], "big") & 0x7FFFFFFF
            data = data[9 + length:]
            if wanted(kind, flags, sid):
                return data
        chunk = connection.recv(65536)
        if not chunk:
            raise RuntimeError("connection closed")
        data += chunk


def h2_read_answer(connection, stream, pending=b""):
    """Reads frames until the stream's answer has ended; returns what came after."""
    return h2_read_until(connection, lambda kind, flags, sid: sid == stream and kind in (0, 1) and flags & 1, pending)


def h2_block(protocol, request):
    """The header block of the client's request numbered `request` from 0."""
    if protocol == "h2c":
        return H2_PING_BLOCK
    if protocol == "h2c-filling":
        return H2_FILLING_BLOCK
    return H2_INDEXING_BLOCK if request == 0 else H2_INDEXED_BLOCK


def open_pinged(port, protocol, requests):
    connection = socket.create_connection((HOST, port))
    if protocol == "http1":
        for _ in range(requests):
            connection.sendall(PING)
            read_reply(connection)
        return connection
    connection.sendall(H2_PREFACE)
    pending = b""
    if protocol != "h2c":
        pending = h2_read_until(connection, lambda kind, flags, sid: kind == 4 and not flags & 1)
        connection.sendall(H2_SETTINGS_ACK)
    for i in range(requests):
        connection.sendall(h2_ping_frame(2 * i + 1, h2_block(protocol, i)))
        pending = h2_read_answer(connection, 2 * i + 1, pending)
    return connection


# Longer than the helper waits, once its last connection has closed, before it gives a
# burst's memory back to the system (MemoryRelease::RELEASE_DELAY).
BURST_RELEASE_PAUSE = 2.5


def per_connection(pids, port, protocol, requests, count=1000):
    """Resident bytes per idle connection: (RSS with `count` open - RSS just before) / count,
    over every process in `pids` (nginx's workers), each connection having had `requests`
    pings answered and read. Every thread of the server is warmed first, by as many
    connections opened the same way and closed: a thread's first connection brings in what
    the thread keeps for all of them (its read buffer, its allocator's arena), and a helper
    that fills one thread before the next would otherwise charge that to the connections."""
    warming = [open_pinged(port, protocol, requests) for _ in range(count)]
    for connection in warming:
        connection.close()
    time.sleep(BURST_RELEASE_PAUSE)
    before = sum(resident_kib(pid) for pid in pids)
    connections = [open_pinged(port, protocol, requests) for _ in range(count)]
    time.sleep(0.5)
    loaded = sum(resident_kib(pid) for pid in pids)
    for connection in connections:
        connection.close()
    time.sleep(1)
    print((loaded - before) * 1024 // count)


def timed_ping(timeout=5):
    """Milliseconds for a ping on a fresh HTTP/1.1 connection, or None if none came."""
    sent = time.monotonic()
    try:
        with socket.create_connection((HOST, PORT), timeout=timeout) as connection:
            connection.sendall(PING)
            read_reply(connection)
        return (time.monotonic() - sent) * 1000
    except (OSError, RuntimeError):
        return None


def flood(pid, count, protocol="h2c"):
    """One client opens `count` h2c connections as fast as they are accepted, one request each,
    and keeps them; a fresh HTTP/1.1 ping is timed every 1,000 connections and once after. The
    indexing client reads nothing here, so it acknowledges no SETTINGS."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, count + 1000), hard))
    before = resident_kib(pid)
    held, pings, peak = [], [], before
    for i in range(count):
        try:
            connection = socket.create_connection((HOST, PORT), timeout=5)
            connection.sendall(H2_PREFACE + h2_ping_frame(1, h2_block(protocol, 0)))
            held.append(connection)
        except OSError:
            pass
        if (i + 1) % 1000 == 0:
            pings.append(timed_ping())
            peak = max(peak, resident_kib(pid))
    pings.append(timed_ping())
    peak = max(peak, resident_kib(pid))
    for connection in held:
        connection.close()
    time.sleep(3)
    answered = [ping for ping in pings if ping is not None]
    print(f"flood of {count} {protocol} connections, one request each: peak resident {mib(peak)} ({mib(before)} before); "
          f"fresh pings: slowest {max(answered):.1f} ms, {len(pings) - len(answered)} of {len(pings)} not answered; "
          f"3 s after they closed: {mib(resident_kib(pid))}")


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
        # The program's end line, and the metric adjuster's, may follow it.
        if b"\n\nthe last line\n" in connection.getresponse().read():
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
     "per-connection": lambda: per_connection([int(p) for p in first.split(",")], second, sys.argv[4],
                                              int(sys.argv[5])),
     "flood": lambda: flood(int(first), second, *sys.argv[4:]),
     "pings-while-hashing": lambda: pings_while_hashing(first, second),
     "capture": lambda: capture(first, second)}[command]()
