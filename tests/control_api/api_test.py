"""The control API over the wire, with real clients: curl, Python's http.client, raw sockets
and an HTTP/2 client (h2). Runs against a server command given on the command line, natively
or under Wine."""

import argparse
import calendar
import contextlib
import hashlib
import json
import re
import os
import resource
import select
import shlex
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from concurrent.futures import ThreadPoolExecutor

import h2.config
import h2.connection
import h2.errors
import h2.events
import h2.settings
import hpack
import hyperframe.frame

HOST, PORT = "127.0.0.1", 47890
BASE = f"http://{HOST}:{PORT}"
TEXT = "text/plain; charset=utf-8"
NOT_ALLOWED = "HTTP method not allowed"
CURL_PROTOCOLS = ["--http1.0", "--http1.1", "--http2-prior-knowledge"]

ZEROS_1GIB_DIGEST = "49bc20df15e412a64472421e13fe86ff1c5165e18b2afccf160d4dc19fe68a14"  # SHA-256 of 1 GiB of zeros
# How long a start waits before it hashes, on the servers started with a slow hash: longer
# than the silent clients' idle bound, and than any setup a test does meanwhile.
SLOW_HASH_MS = 3000
PING = b"GET /ping HTTP/1.1\r\nHost: 127.0.0.1:47890\r\n\r\n"
# The log's bounds: entries kept, and the longest line logged as one entry.
LOG_ENTRIES = 100
LOG_LINE_LIMIT = 65536

options = None  # set from the command line in main()
WINE_RUN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "wine-run")


def server_path(path):
    """The file's path as the server names it: under Wine, Linux's root is drive Z:."""
    return "Z:" + path if options.wine else path


def curl(protocol, method, path, body=None, headers=()):
    """Returns status, content type and body of one request made with curl."""
    with tempfile.NamedTemporaryFile() as out:
        command = ["curl", "-sS", protocol, "-X", method, "-o", out.name, "-w", "%{http_code}\n%{content_type}",
                   "--max-time", "60"]
        for header in headers:
            command += ["-H", header]
        if body is not None:
            command += ["--data-binary", body]
        command.append(BASE + path)
        result = subprocess.run(command, capture_output=True, text=True, check=True)
        status, content_type = result.stdout.split("\n")
        with open(out.name, "rb") as body_file:
            return int(status), content_type, body_file.read().decode()


def post_start(transport, body):
    """Status, content type and body of a start whose body goes with a Content-Length, in
    64 KiB chunks, or over HTTP/2. The server may refuse a body before it has all of it."""
    if transport == "HTTP/2":
        client = H2Client()
        try:
            return client.wait(client.request("POST", "/start", body))
        finally:
            client.close()
    with socket.create_connection((HOST, PORT), timeout=30) as sock:
        framing = b"Content-Length: %d" % len(body) if transport == "Content-Length" else b"Transfer-Encoding: chunked"
        sock.sendall(b"POST /start HTTP/1.1\r\nHost: 127.0.0.1:47890\r\nConnection: close\r\n" + framing + b"\r\n\r\n")
        if transport == "chunked":
            chunk = 65536
            body = b"".join(b"%x\r\n" % len(body[i:i + chunk]) + body[i:i + chunk] + b"\r\n"
                            for i in range(0, len(body), chunk)) + b"0\r\n\r\n"
        try:
            sock.sendall(body)
        except (BrokenPipeError, ConnectionResetError):
            pass
        try:
            reply = recv_until_closed(sock)
        except ConnectionResetError as reset:
            raise AssertionError("the server reset the connection before its answer was read") from reset
    head, _, content = reply.partition(b"\r\n\r\n")
    lines = head.decode().split("\r\n")
    fields = dict(line.split(": ", 1) for line in lines[1:])
    return int(lines[0].split()[1]), fields.get("Content-Type", ""), content.decode()


def start_body(path, arg):
    import json
    return json.dumps({"path": path, "arg": arg})


def start_demo(commands):
    """Starts the managed demo program with `commands` as its argument."""
    reply = curl("--http1.1", "POST", "/start", start_body(server_path(os.path.abspath(options.demo)), commands),
                 ["Content-Type: application/json"])
    if reply[0::2] != (200, ""):
        raise AssertionError(f"the demo did not start: {reply}")


def get_logs():
    """The body of one /logs over HTTP/1.1, as bytes."""
    connection = http_client()
    try:
        connection.request("GET", "/logs")
        return connection.getresponse().read()
    finally:
        connection.close()


def wait_for_logs(condition, what, timeout=30):
    """The first /logs answer that meets `condition`."""
    deadline = time.monotonic() + timeout
    while True:
        logs = get_logs()
        if condition(logs):
            return logs
        if time.monotonic() > deadline:
            raise AssertionError(f"{what} never reached the log; it ends with {logs[-300:]!r}")
        time.sleep(0.1)


def wait_until(condition, what, timeout=30):
    """Polls `condition` until it holds; fails, naming `what` it waited for, once `timeout`
    seconds have passed. Deadlines are generous: a server under Wine or a sanitizer is slow."""
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"{what}: not seen within {timeout} s")
        time.sleep(0.02)


def log_entries(logs):
    """The entries of a /logs answer, once it is checked to be whole: entries separated by an
    empty line, the text ending with one line feed, at most LOG_ENTRIES entries."""
    if not logs:
        return []
    if not logs.endswith(b"\n") or logs.endswith(b"\n\n"):
        raise AssertionError(f"the log does not end with one line feed: {logs[-100:]!r}")
    entries = logs[:-1].split(b"\n\n")
    if len(entries) > LOG_ENTRIES:
        raise AssertionError(f"the log has {len(entries)} entries")
    return entries


def recv_until_closed(sock, timeout=30):
    sock.settimeout(timeout)
    data = b""
    while True:
        chunk = sock.recv(65536)
        if not chunk:
            return data
        data += chunk


class H2Client:
    """A minimal HTTP/2 client over prior knowledge, for several streams on one connection;
    `window`, when given, is the flow-control window it grants the server's streams (and,
    when larger than the connection's first window, the connection too); `receive_buffer`,
    the size of its socket's receive buffer."""

    def __init__(self, window=None, receive_buffer=None):
        self.sock = socket.socket()
        if receive_buffer:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        self.sock.settimeout(120)
        self.sock.connect((HOST, PORT))
        self.conn = h2.connection.H2Connection(h2.config.H2Configuration(client_side=True))
        if window is not None:
            self.conn.local_settings = h2.settings.Settings(
                client=True, initial_values={h2.settings.SettingCodes.INITIAL_WINDOW_SIZE: window})
        self.conn.initiate_connection()
        if window is not None and window > self.conn.inbound_flow_control_window:
            self.conn.increment_flow_control_window(window - self.conn.inbound_flow_control_window)
        self.responses = {}
        self.remote_settings = {}
        self.goaway = None
        self.flush()

    def flush(self):
        self.sock.sendall(self.conn.data_to_send())

    def request(self, method, path, body=b"", headers=()):
        stream = self.conn.get_next_available_stream_id()
        fields = [(":method", method), (":path", path), (":scheme", "http"), (":authority", f"{HOST}:{PORT}")]
        self.conn.send_headers(stream, fields + list(headers), end_stream=not body)
        offset = 0
        while offset < len(body):
            window = min(self.conn.local_flow_control_window(stream), self.conn.max_outbound_frame_size)
            # Below zero when the server's SETTINGS shrank a window that data had already used.
            if window <= 0:
                self.flush()
                self.pump_once()
                continue
            chunk = body[offset:offset + window]
            offset += len(chunk)
            self.conn.send_data(stream, chunk, end_stream=offset == len(body))
        self.flush()
        self.responses[stream] = {"headers": None, "body": b"", "done": False}
        return stream

    def pump_once(self):
        data = self.sock.recv(65536)
        if not data:
            raise ConnectionError("server closed the connection")
        self.take_events(self.conn.receive_data(data))
        self.flush()

    def receive_until_closed(self, timeout):
        """Takes what the server sends until it closes the connection, and sends nothing (as
        after a half-close)."""
        self.sock.settimeout(timeout)
        while data := self.sock.recv(65536):
            self.take_events(self.conn.receive_data(data))

    def take_events(self, events):
        for event in events:
            if isinstance(event, h2.events.ResponseReceived):
                self.responses[event.stream_id]["headers"] = dict((k.decode(), v.decode()) for k, v in event.headers)
            elif isinstance(event, h2.events.DataReceived):
                self.responses[event.stream_id]["body"] += event.data
                self.conn.acknowledge_received_data(event.flow_controlled_length, event.stream_id)
            elif isinstance(event, h2.events.StreamEnded):
                self.responses[event.stream_id]["done"] = True
            elif isinstance(event, h2.events.StreamReset):
                self.responses[event.stream_id]["reset"] = True
            elif isinstance(event, h2.events.PingAckReceived):
                self.pong = True
            elif isinstance(event, h2.events.ConnectionTerminated):
                self.goaway = event.error_code
            elif isinstance(event, h2.events.RemoteSettingsChanged):
                for key, change in event.changed_settings.items():
                    self.remote_settings[key] = change.new_value

    def settle(self):
        """Sends a PING and reads until its answer: the server has then taken everything the
        client sent before it (window updates, acknowledgements)."""
        self.pong = False
        self.conn.ping(b"settled!")
        self.flush()
        while not self.pong:
            self.pump_once()

    def wait(self, stream):
        while not self.responses[stream]["done"]:
            self.pump_once()
        response = self.responses[stream]
        return int(response["headers"][":status"]), response["headers"].get("content-type", ""), response["body"].decode()

    def wait_for_reset(self, stream):
        """Whether the server reset the stream rather than answer it."""
        while not self.responses[stream]["done"] and not self.responses[stream].get("reset"):
            self.pump_once()
        return bool(self.responses[stream].get("reset"))

    def close(self):
        self.sock.close()


class HostOutput:
    """The lines the test host writes on its standard output (see control_api_host.cpp),
    read as they come."""

    def __init__(self, stream):
        self.lines = []
        self.ended = False
        self.changed = threading.Condition()
        threading.Thread(target=self.read, args=(stream,), daemon=True).start()

    def read(self, stream):
        with stream:
            for line in stream:
                with self.changed:
                    self.lines.append(line.decode(errors="replace").rstrip("\r\n"))
                    self.changed.notify_all()
        with self.changed:
            self.ended = True
            self.changed.notify_all()

    def count(self, line):
        with self.changed:
            return self.lines.count(line)

    def value_after(self, prefix, timeout=120):
        """The rest of the first line that begins with `prefix`, once the host has written it;
        None if the host ends first."""
        with self.changed:
            found = lambda: next((line[len(prefix):] for line in self.lines if line.startswith(prefix)), None)
            if not self.changed.wait_for(lambda: found() is not None or self.ended, timeout):
                raise AssertionError(f"the host wrote no line beginning with {prefix!r} in {timeout} s")
            return found()

    def wait_for(self, line, count, timeout=60):
        """Waits until the host has written `line` `count` times in all."""
        with self.changed:
            if not self.changed.wait_for(lambda: self.lines.count(line) >= count, timeout):
                raise AssertionError(f"the host wrote {line!r} {self.lines.count(line)} times in {timeout} s, "
                                     f"not {count}")


def server_command(idle_ms=None, connection_threads=None, slow_hash_ms=None, max_connections=None,
                   stop_grace_ms=None, capture_end_wait_ms=None, aborted_accepts=None,
                   accept_failure_pause_ms=None, share_drive=None, hold_hashed=None):
    """The server's command line with the test host's options (see control_api_host.cpp)."""
    command = shlex.split(options.server) + ([str(idle_ms)] if idle_ms else [])
    for option, value in [("--connection-threads", connection_threads), ("--slow-hash-ms", slow_hash_ms),
                          ("--max-connections", max_connections), ("--stop-grace-ms", stop_grace_ms),
                          ("--capture-end-wait-ms", capture_end_wait_ms), ("--aborted-accepts", aborted_accepts),
                          ("--accept-failure-pause-ms", accept_failure_pause_ms), ("--share-drive", share_drive),
                          ("--hold-hashed", hold_hashed)]:
        command += [option, str(value)] if value is not None else []
    return command


def start_server(descriptor_room=None, starting_descriptor_limit=None, **host_options):
    """The server, listening, with the test host's options of server_command: among them the
    files of drive `share_drive` (3 for C:) counted as reached through a share, and its first
    `hold_hashed` starts held once hashed until a line is written to its standard input
    (`server.stdin`). Its `descriptors` are those it said it held once it listened. With fewer
    descriptors than a process gets by default, when asked: `descriptor_room` more than it
    holds once it listens (it bounds its connections by the limit it starts with, so they run
    into this one), or `starting_descriptor_limit`, the limit it starts with."""
    try:
        socket.create_connection((HOST, PORT), timeout=1).close()
        raise RuntimeError(f"another program already listens on {HOST}:{PORT}")
    except ConnectionRefusedError:
        pass
    command = server_command(**host_options)
    limit = starting_descriptor_limit
    set_limit = (lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))) if limit else None
    server = subprocess.Popen(command, stdin=subprocess.PIPE if host_options.get("hold_hashed") else subprocess.DEVNULL,
                              stdout=subprocess.PIPE, preexec_fn=set_limit)
    server.output = HostOutput(server.stdout)
    try:
        # Written once the port listens.
        descriptors = server.output.value_after("descriptors ")
        if descriptors is None:
            raise RuntimeError(f"the server ended with exit code {server.wait()} before it served")
        server.descriptors = int(descriptors)
        if descriptor_room:
            resource.prlimit(server.pid, resource.RLIMIT_NOFILE, (server.descriptors + descriptor_room,) * 2)
    except BaseException:
        server.kill()
        server.wait()
        raise
    return server


def stop_server(server):
    """Ends the server, and fails if it had ended by itself meanwhile: a crash, or a
    sanitizer's report that ends the process."""
    ended_by_itself = server.poll()
    server.kill()
    server.wait()
    # The port is free again once nothing answers on it.
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        try:
            socket.create_connection((HOST, PORT), timeout=1).close()
            time.sleep(0.1)
        except OSError:
            break
    if ended_by_itself is not None:
        raise AssertionError(f"the server ended by itself during the tests, with exit code {ended_by_itself}")


class ServedApiTest(unittest.TestCase):
    """A server for the tests of a class, started with SERVER_OPTIONS (see start_server);
    the program it started is stopped before it ends."""

    SERVER_OPTIONS = {}
    server = None

    @classmethod
    def setUpClass(cls):
        cls.server = start_server(**cls.SERVER_OPTIONS)
        # Also when a subclass's setUpClass fails after this: the port is then free for the
        # classes that follow.
        cls.addClassCleanup(stop_server, cls.server)
        with open(options.demo, "rb") as demo:
            cls.demo_digest = hashlib.sha256(demo.read()).hexdigest()

    @classmethod
    def tearDownClass(cls):
        curl("--http1.1", "POST", "/stop")


class ControlApiTest(ServedApiTest):

    def test_routes_answer_alike_over_every_protocol(self):
        # The route table itself is routes_test's; here, what each protocol hands the routes:
        # the method, the whole target, the content type, the body, and every header the
        # web-page guard reads.
        refused = ("The SHA256 hash of the program requesting execution is: . The helper program only allows "
                   f"execution of applications with the SHA256 hash: {self.demo_digest}.")
        cases = [
            ("GET", "/ping/extra?x=1", None, (), (200, TEXT, self.demo_digest)),
            ("PUT", "/ping", None, (), (405, TEXT, NOT_ALLOWED)),
            ("POST", "/start", start_body("", ""), ("Content-Type: text/plain",),
             (415, TEXT, "The request's content-type is not supported")),
            ("POST", "/start", start_body("", ""), ("Content-Type;",),
             (415, TEXT, "The request's content-type is not supported")),
            ("POST", "/start", '{"arg":"a"}', ("Content-Type: application/json",),
             (400, TEXT, "Request body deserialize error: missing field `path` at line 1 column 11")),
            ("POST", "/start", start_body("/no/such/file", ""), ("Content-Type: APPLICATION/JSON; charset=utf-8",),
             (200, TEXT, refused)),
            ("GET", "/ping", None, ("Origin: http://example.com",), (403, TEXT, "Requests from web pages are not accepted")),
            ("GET", "/ping", None, ("Referer: http://example.com/page",),
             (403, TEXT, "Requests from web pages are not accepted")),
            ("GET", "/ping", None, ("Host: rebound.example:47890",),
             (403, TEXT, "The Host header must name 127.0.0.1:47890 or localhost:47890")),
            ("GET", "/ping", None, ("Host: LOCALHOST:47890",), (200, TEXT, self.demo_digest)),
        ]
        for protocol in CURL_PROTOCOLS:
            for method, path, body, headers, expected in cases:
                with self.subTest(protocol=protocol, method=method, path=path, headers=headers):
                    self.assertEqual(curl(protocol, method, path, body, headers), expected)

    def test_logs_are_plain_text_with_one_content_type(self):
        connection = http_client()
        connection.request("GET", "/logs")
        response = connection.getresponse()
        response.read()
        self.assertEqual(response.status, 200)
        self.assertEqual(response.headers.get_all("Content-Type"), ["text/plain"])
        self.assertIsNotNone(response.headers["Date"])

    def test_http11_connection_is_kept_for_many_requests(self):
        connection = http_client()
        connection.request("GET", "/ping")
        connection.getresponse().read()
        first_socket = connection.sock
        for method, path, status in [("GET", "/logs", 200), ("PATCH", "/x", 405), ("POST", "/stop", 200), ("HEAD", "/ping", 405)]:
            connection.request(method, path)
            response = connection.getresponse()
            body = response.read()
            self.assertEqual(response.status, status)
            if method == "HEAD":
                self.assertEqual(body, b"")
                self.assertEqual(response.headers["Content-Length"], str(len(NOT_ALLOWED)))
        self.assertIs(connection.sock, first_socket)

    def test_http10_request_without_host_is_answered_and_closed(self):
        with socket.create_connection((HOST, PORT), timeout=30) as sock:
            sock.sendall(b"GET /ping HTTP/1.0\r\n\r\n")
            reply = recv_until_closed(sock)
        self.assertTrue(reply.startswith(b"HTTP/1.0 200 OK\r\n"), reply)
        self.assertTrue(reply.endswith(self.demo_digest.encode()), reply)

    def test_expect_100_continue_gets_the_interim_response_before_the_body(self):
        body = start_body("/no/such/file", "").encode()
        with socket.create_connection((HOST, PORT), timeout=30) as sock:
            sock.sendall(b"POST /start HTTP/1.1\r\nHost: 127.0.0.1:47890\r\nExpect: 100-continue\r\n"
                         b"Connection: close\r\nContent-Length: " + str(len(body)).encode() + b"\r\n\r\n")
            interim = sock.recv(25)
            self.assertEqual(interim, b"HTTP/1.1 100 Continue\r\n\r\n")
            sock.sendall(body)
            reply = recv_until_closed(sock)
        self.assertTrue(reply.startswith(b"HTTP/1.1 200 OK\r\n"), reply)

    def test_start_bodies_up_to_one_mebibyte_are_read_and_longer_ones_refused(self):
        limit = 1024 * 1024
        refused = ("The SHA256 hash of the program requesting execution is: . The helper program only allows "
                   f"execution of applications with the SHA256 hash: {self.demo_digest}.")
        too_long = (400, TEXT, "Request body read error: request body exceeds the limit of 1048576 bytes")
        for transport in ("Content-Length", "chunked", "HTTP/2"):
            for size, expected in ((limit, (200, TEXT, refused)), (limit + 1, too_long)):
                with self.subTest(transport=transport, size=size):
                    body = start_body("/no/such/file", "").encode()
                    body += b" " * (size - len(body))
                    self.assertEqual(post_start(transport, body), expected)

    def test_header_blocks_over_sixteen_kibibytes_are_refused(self):
        cases = {"one 20000-byte field": [("x-big", "a" * 20000)],
                 "two 9000-byte fields": [("x-one", "a" * 9000), ("x-two", "b" * 9000)]}
        for name, fields in cases.items():
            with self.subTest(name, protocol="HTTP/1.1"), socket.create_connection((HOST, PORT), timeout=30) as sock:
                sock.sendall(b"GET /ping HTTP/1.1\r\nHost: 127.0.0.1:47890\r\n" +
                             b"".join(f"{key}: {value}\r\n".encode() for key, value in fields) + b"\r\n")
                self.assertTrue(recv_until_closed(sock).startswith(b"HTTP/1.1 431 "))
            with self.subTest(name, protocol="HTTP/2"):
                client = H2Client()
                try:
                    stream = client.request("GET", "/ping", headers=fields)
                    self.assertEqual(client.wait_for_reset(stream), True)
                finally:
                    client.close()

    def test_malformed_request_is_refused(self):
        with socket.create_connection((HOST, PORT), timeout=30) as sock:
            sock.sendall(b"NOT HTTP AT ALL\r\n\r\n")
            self.assertTrue(recv_until_closed(sock).startswith(b"HTTP/1.1 400 "))

    def test_http2_caps_concurrent_streams(self):
        client = H2Client()
        try:
            stream = client.request("GET", "/ping")
            client.wait(stream)
            self.assertEqual(client.remote_settings.get(h2.settings.SettingCodes.MAX_CONCURRENT_STREAMS), 100)
        finally:
            client.close()

    def test_many_clients_at_once_are_all_served(self):
        results = []

        def ping():
            results.append(curl("--http1.1", "GET", "/ping")[0])

        threads = [threading.Thread(target=ping) for _ in range(20)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(results, [200] * 20)

    def test_started_demo_writes_reach_the_logs(self):
        marker = f"line-{time.monotonic_ns()}"
        status, _, body = curl("--http1.1", "POST", "/start", start_body(server_path(os.path.abspath(options.demo)), f"lines:{marker}|second"),
                               ["Content-Type: application/json"])
        self.assertEqual((status, body), (200, ""))
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            logs = curl("--http2-prior-knowledge", "GET", "/logs")[2]
            if f"{marker}\n\nsecond\n" in logs and "[tun-metric]" in logs.split(marker)[1]:
                break
            time.sleep(0.2)
        else:
            self.fail(f"the demo's lines and the adjuster's message never reached the logs: {logs!r}")
        self.assertEqual(curl("--http1.1", "POST", "/stop"), (200, TEXT, ""))

    def test_http2_slow_stream_does_not_hold_up_another(self):
        # Hashing 1 GiB (of a sparse file) takes a second or more; a ping takes milliseconds.
        size = 1 << 30
        with tempfile.TemporaryDirectory() as folder:
            big = os.path.join(folder, "big")
            with open(big, "wb") as file:
                file.truncate(size)
            client = H2Client()
            try:
                slow = client.request("POST", "/start", start_body(server_path(big), "").encode())
                fast = client.request("GET", "/ping")
                self.assertEqual(client.wait(fast), (200, TEXT, self.demo_digest))
                self.assertFalse(client.responses[slow]["done"])
                status, _, body = client.wait(slow)
                self.assertEqual(status, 200)
                self.assertIn(ZEROS_1GIB_DIGEST, body)
            finally:
                client.close()

    def test_a_peer_that_never_reads_is_read_no_further(self):
        # Each HTTP/2 PING is answered: read on, the server would hold every answer for a
        # peer that never takes them. Its sends stall instead, once the systems' buffers
        # (a few MiB) are full.
        ping = b"\x00\x00\x08\x06\x00\x00\x00\x00\x00" + b"8 bytes!"
        pings = ping * 4096
        sock = socket.socket()
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        sock.connect((HOST, PORT))
        with sock:
            sock.settimeout(2)
            sent = 0
            try:
                sock.sendall(b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n\x00\x00\x00\x04\x00\x00\x00\x00\x00")
                while sent < 64 << 20:
                    sock.sendall(pings)
                    sent += len(pings)
            except TimeoutError:
                pass
        self.assertLess(sent, 32 << 20)
        self.assertEqual(curl("--http2-prior-knowledge", "GET", "/ping")[0], 200)

    def test_a_client_that_half_closes_after_its_request_gets_the_answer_then_the_end(self):
        def http1():
            with socket.create_connection((HOST, PORT), timeout=30) as sock:
                sock.sendall(PING * 2)
                sock.shutdown(socket.SHUT_WR)
                reply = recv_until_closed(sock, timeout=bound)
            self.assertEqual(reply.count(b"HTTP/1.1 200 OK\r\n"), 2, reply)

        def http2():
            client = H2Client()
            try:
                stream = client.request("GET", "/ping")
                client.sock.shutdown(socket.SHUT_WR)
                client.receive_until_closed(timeout=bound)
            finally:
                client.close()
            self.assertTrue(client.responses[stream]["done"])
            self.assertEqual(client.responses[stream]["body"], self.demo_digest.encode())

        # Far below the idle bound of 30 s that a connection waiting for more would reach.
        bound = 5
        for protocol, half_close in (("HTTP/1.1", http1), ("HTTP/2", http2)):
            with self.subTest(protocol):
                since = time.monotonic()
                try:
                    half_close()
                except TimeoutError:
                    self.fail(f"the connection was still open {bound} s after the client's half-close")
                self.assertLess(time.monotonic() - since, bound)

    def test_an_http2_answer_longer_than_a_frame_and_a_window_arrives_whole(self):
        # Over 64 KiB: many DATA frames of at most 16 KiB, and more than the stream's first
        # window, so that the rest waits for the client's window updates.
        marker = f"long-{time.monotonic_ns()}"
        start_demo(f"long:{LOG_LINE_LIMIT + 20000};lines:{marker}")
        # The adjuster's message may come before the demo's last line or after it: the answer
        # is compared with a log seen unchanged around it.
        wait_for_logs(lambda logs: marker.encode() in logs, "the demo's lines")
        client = H2Client()
        try:
            deadline = time.monotonic() + 30
            while True:
                before = get_logs()
                stream = client.request("GET", "/logs")
                client.wait(stream)
                over_http2 = client.responses[stream]["body"]
                if get_logs() == before or time.monotonic() > deadline:
                    break
        finally:
            client.close()
        self.assertGreater(len(before), 65535)
        self.assertEqual(over_http2, before)

    def test_logs_read_on_several_connections_while_the_program_writes_are_whole(self):
        # Rounds of lines 1 to N until the program is stopped, so that each snapshot can be
        # checked for a missing or torn entry, and every reader takes its snapshots while the
        # program writes, however the machine schedules the two.
        start_demo("count:2000;sleep:10;again")
        wait_for_logs(lambda logs: any(entry.isdigit() for entry in log_entries(logs)), "the demo's first lines")
        snapshots_each = 10 if options.wine else 40
        failures = []

        def check(logs):
            numbers = [int(entry) for entry in log_entries(logs) if entry.isdigit()]
            for previous, number in zip(numbers, numbers[1:]):
                if number not in (previous + 1, 1):
                    raise AssertionError(f"entry {number} follows entry {previous}")

        def read(snapshots):
            try:
                for _, logs in zip(range(snapshots_each), snapshots):
                    check(logs)
            except Exception as failure:
                failures.append(repr(failure))
            finally:
                snapshots.close()

        def over_http1():
            connection = http_client()
            try:
                while True:
                    connection.request("GET", "/logs")
                    yield connection.getresponse().read()
            finally:
                connection.close()

        def over_http2():
            client = H2Client()
            try:
                while True:
                    streams = [client.request("GET", "/logs") for _ in range(2)]
                    for stream in streams:
                        client.wait(stream)
                        yield client.responses.pop(stream)["body"]
            finally:
                client.close()

        readers = [threading.Thread(target=read, args=(snapshots(),))
                   for snapshots in (over_http1, over_http1, over_http2, over_http2)]
        for reader in readers:
            reader.start()
        for reader in readers:
            reader.join()
        curl("--http1.1", "POST", "/stop")
        self.assertEqual(failures, [])
        self.assertEqual(curl("--http1.1", "GET", "/ping"), (200, TEXT, self.demo_digest))

    def test_an_answer_taken_in_several_writes_reaches_a_slow_reader_whole_then_the_next(self):
        # A full log of the longest entries, some 6 MiB, read 4 KiB at a time through a small
        # receive buffer, then the pipelined ping's answer and the end of the connection.
        marker = f"full-{time.monotonic_ns()}".encode()
        start_demo(f"long:{LOG_ENTRIES * LOG_LINE_LIMIT};lines:{marker.decode()}")
        wait_for_logs(lambda logs: marker in logs, "the demo's last line")
        received = bytearray()
        with socket.socket() as sock:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            sock.settimeout(30)
            sock.connect((HOST, PORT))
            sock.sendall(b"GET /logs HTTP/1.1\r\nHost: 127.0.0.1:47890\r\n\r\n"
                         b"GET /ping HTTP/1.1\r\nHost: 127.0.0.1:47890\r\nConnection: close\r\n\r\n")
            while chunk := sock.recv(4096):
                received += chunk
                time.sleep(0.0005)
        head, _, rest = bytes(received).partition(b"\r\n\r\n")
        self.assertTrue(head.startswith(b"HTTP/1.1 200 OK\r\n"), head)
        length = int(next(line.split(b":")[1] for line in head.split(b"\r\n") if line.lower().startswith(b"content-length:")))
        logs, after = rest[:length], rest[length:]
        self.assertEqual(len(logs), length, "the answer ended early")
        longest = [entry for entry in log_entries(logs) if entry == b"x" * LOG_LINE_LIMIT]
        others = [entry for entry in log_entries(logs) if entry != b"x" * LOG_LINE_LIMIT]
        self.assertGreaterEqual(len(longest), LOG_ENTRIES - 3)
        self.assertTrue(all(entry == marker or entry.startswith((b"[tun-metric]", b"[program] ended")) for entry in others), others)
        ping_head, _, ping_body = after.partition(b"\r\n\r\n")
        self.assertTrue(ping_head.startswith(b"HTTP/1.1 200 OK\r\n"), after[:200])
        self.assertEqual(ping_body, self.demo_digest.encode())

    def test_the_managed_program_inherits_no_connection_of_the_api(self):
        # An idle keep-alive connection stays open during the start, beside the start's own.
        with socket.create_connection((HOST, PORT), timeout=30) as idle:
            idle.sendall(PING)
            self.assertTrue(idle.recv(4096).startswith(b"HTTP/1.1 200 OK"))
            tag = f"inherited-{time.monotonic_ns()}"
            start_demo(f"tag:{tag};sockets")
            logs = wait_for_logs(lambda logs: f"{tag} sockets=".encode() in logs, "the demo's sockets")
            self.assertFalse(closed_by_server(idle))
        line = logs.split(f"{tag} sockets=".encode())[1].split(b"\n")[0].decode()
        ports = [int(port) for port in line.split(",") if port]
        self.assertNotIn(PORT, ports)


class Http2ConformanceTest(ServedApiTest):
    """HTTP/2 as its RFCs ask, beyond what a well-behaved client meets: header tables that
    clients index into, and the error each frame out of place is answered with."""

    def test_a_client_that_indexes_its_fields_is_served_on_a_long_connection(self):
        client = H2Client()
        try:
            for i in range(200):
                # Values of changing length, so that older entries leave the table as new ones come.
                fields = [("user-agent", "api-test"), ("x-request", "v" * (i % 150) + str(i))]
                self.assertEqual(client.wait(client.request("GET", "/ping", headers=fields)),
                                 (200, TEXT, self.demo_digest))
            self.assertEqual(client.conn.encoder.header_table_size, 4096)
            self.assertTrue(client.conn.encoder.header_table.dynamic_entries, "the client indexed")
            self.assertIsNone(client.goaway)
        finally:
            client.close()

    def test_table_size_updates_at_the_start_of_a_block_are_taken_up_to_the_default_table(self):
        # After a first request, whose answer shows that the client has the server's SETTINGS
        # and has acknowledged them, the client's encoder resizes its table: each size becomes
        # an update at the start of the next block.
        cases = {"0, then 4096": ([0, 4096], None), "100, then 4096": ([100, 4096], None),
                 "4097": ([4097], h2.errors.ErrorCodes.COMPRESSION_ERROR)}
        for name, (sizes, error) in cases.items():
            with self.subTest(name):
                client = H2Client()
                try:
                    client.wait(client.request("GET", "/ping"))
                    for size in sizes:
                        client.conn.encoder.header_table_size = size
                    stream = client.request("GET", "/ping")
                    if error is None:
                        self.assertEqual(client.wait(stream), (200, TEXT, self.demo_digest))
                    else:
                        client.receive_until_closed(timeout=30)
                        self.assertEqual(client.goaway, error)
                finally:
                    client.close()

    def test_frames_on_closed_streams_end_the_connection_with_stream_closed(self):
        def reset_by_client(client):
            stream = client.conn.get_next_available_stream_id()
            client.conn.send_headers(stream, ping_fields())
            client.flush()
            client.settle()
            client.conn.reset_stream(stream, h2.errors.ErrorCodes.CANCEL)
            client.flush()
            return stream

        def answered(client):
            stream = client.request("GET", "/ping")
            client.wait(stream)
            return stream

        def ended(client):
            return client.request("GET", "/ping")

        def below_the_highest(client):
            client.conn.send_headers(5, ping_fields(), end_stream=True)
            client.flush()
            client.responses[5] = {"headers": None, "body": b"", "done": False}
            client.wait(5)
            return 3

        def data(stream):
            return hyperframe.frame.DataFrame(stream, data=b"late").serialize()

        def headers(stream):
            return raw_headers(stream, ping_fields())

        # HEADERS on a stream below the highest one is answered as on any closed stream
        # (STREAM_CLOSED), not as a new stream out of order (PROTOCOL_ERROR).
        cases = {"DATA after the client's RST_STREAM": (reset_by_client, data),
                 "HEADERS after the client's RST_STREAM": (reset_by_client, headers),
                 "DATA on a closed stream": (answered, data),
                 "HEADERS on a closed stream": (answered, headers),
                 "DATA after END_STREAM": (ended, data),
                 "HEADERS on a stream below the highest": (below_the_highest, headers),
                 "DATA on a stream below the highest": (below_the_highest, data)}
        for name, (before, frames) in cases.items():
            with self.subTest(name):
                client = H2Client()
                try:
                    stream = before(client)
                    client.sock.sendall(frames(stream))
                    client.receive_until_closed(timeout=30)
                    self.assertEqual(client.goaway, h2.errors.ErrorCodes.STREAM_CLOSED)
                finally:
                    client.close()

    def test_frames_on_a_stream_the_server_reset_are_ignored(self):
        # The client may have sent them before it saw the reset.
        client = H2Client()
        try:
            stream = client.request("POST", "/start", b"{}", headers=[("x-big", "a" * 20000)])
            self.assertTrue(client.wait_for_reset(stream))
            client.sock.sendall(hyperframe.frame.DataFrame(stream, data=b"late").serialize() +
                                raw_headers(stream, [("x-trailer", "late")]))
            self.assertEqual(client.wait(client.request("GET", "/ping")), (200, TEXT, self.demo_digest))
            self.assertIsNone(client.goaway)
        finally:
            client.close()

    def test_an_invalid_preface_is_answered_as_a_malformed_http1_request_without_goaway(self):
        # The port speaks HTTP/1 too: bytes that begin otherwise than HTTP/2's preface are an
        # HTTP/1 request.
        with socket.create_connection((HOST, PORT), timeout=30) as sock:
            sock.sendall(b"PRI * HTTP/2.0\r\n\r\nXX\r\n\r\n")
            reply = recv_until_closed(sock)
        self.assertTrue(reply.startswith(b"HTTP/1.1 400 Bad Request\r\n"), reply)
        self.assertTrue(reply.endswith(b"Malformed HTTP request: bad version"), reply)


def ping_fields():
    return [(":method", "GET"), (":path", "/ping"), (":scheme", "http"), (":authority", f"{HOST}:{PORT}")]


def raw_headers(stream, fields):
    """A HEADERS frame that ends its stream, made by hand for a stream that the client's state
    holds closed; its fields are literals that no header table keeps, so that both sides'
    tables stay as they were."""
    def literal(text):
        return bytes(hpack.hpack.encode_integer(len(text), 7)) + text.encode()

    block = b"".join(b"\x00" + literal(name) + literal(value) for name, value in fields)
    return hyperframe.frame.HeadersFrame(stream, data=block, flags=["END_STREAM", "END_HEADERS"]).serialize()


TCP_ESTABLISHED = 1


def closed_by_server(sock):
    """Whether the server has closed the connection (FIN or reset), read from the client
    socket's TCP state without reading what the server sent."""
    return sock.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 8)[0] != TCP_ESTABLISHED


def tcp_table():
    """The system's TCP sockets: (local address, remote address, state, bytes received and
    not yet read, inode) each, addresses as the table writes them. The server's ends are
    there too, under Wine as well: what its process has read is seen without asking it."""
    with open("/proc/net/tcp") as table:
        next(table)
        for line in table:
            fields = line.split()
            yield fields[1], fields[2], fields[3], int(fields[4].split(":")[1], 16), fields[9]


def table_address(host, port):
    return "%08X:%04X" % (int.from_bytes(socket.inet_aton(host), sys.byteorder), port)


# States as the system's TCP table writes them.
TCP_LISTEN, TCP_TIME_WAIT, TCP_ESTABLISHED_STATE = "0A", "06", "01"


def unread_by_server(sock):
    """How many bytes of those sent on `sock` its server has not read yet (the end of stream,
    once sent, counts as one); None once the server's end is gone."""
    server_end, client_end = table_address(HOST, PORT), table_address(*sock.getsockname())
    for local, remote, state, unread, _ in tcp_table():
        if (local, remote) == (server_end, client_end) and state != TCP_TIME_WAIT:
            return unread
    return None


def wait_until_read_by_server(sock, what):
    wait_until(lambda: unread_by_server(sock) == 0, f"the server reading all of {what}")


def end_read_by_server(sock):
    """Whether the server has read the end of stream sent on `sock`, or closed its end after
    it: the system has taken the end (the server's end waits for its close) and the server has
    read all (the end counts as one byte until read). An unread count alone may be taken while
    the system still holds what came aside, as it does while the server reads."""
    server_end, client_end = table_address(HOST, PORT), table_address(*sock.getsockname())
    for local, remote, state, unread, _ in tcp_table():
        if (local, remote) == (server_end, client_end) and state != TCP_TIME_WAIT:
            return state != TCP_ESTABLISHED_STATE and unread == 0
    return True


def server_connections(pid):
    """How many sockets the process `pid` holds besides its listener: its connections, each
    until the process closes it, which may be after the system has ended it (and left the
    table)."""
    listening = {inode for _, _, state, _, inode in tcp_table() if state == TCP_LISTEN}
    sockets = set()
    for fd in os.listdir(f"/proc/{pid}/fd"):
        with contextlib.suppress(FileNotFoundError):
            link = os.readlink(f"/proc/{pid}/fd/{fd}")
            if link.startswith("socket:["):
                sockets.add(link[len("socket:["):-1])
    return len(sockets - listening)


def readable(sock):
    return bool(select.select([sock], [], [], 0)[0])


def socket_of(connection):
    """The socket of a connection: a socket, or an HTTP/2 client."""
    return getattr(connection, "sock", connection)


def open_on_the_server_side(connections):
    return sum(not closed_by_server(socket_of(connection)) for connection in connections)


def let_go(connections):
    """Ends the test's connections (sockets or HTTP/2 clients), and waits until the server has
    let each go: every one half-closed and read to the server's end, then a fresh connection
    answered. The next test then finds none of them held."""
    socks = [socket_of(connection) for connection in connections]
    for sock in socks:
        with contextlib.suppress(OSError):
            sock.shutdown(socket.SHUT_WR)
    try:
        for sock in socks:
            try:
                recv_until_closed(sock)
            except ConnectionResetError:
                pass
            except TimeoutError:
                raise AssertionError("the server kept a connection open after the client's end") from None
        if ping_on_a_new_connection(timeout=30) != b"HTTP/1.0 200 OK":
            raise AssertionError("a fresh connection got no answer to its ping")
    finally:
        for sock in socks:
            sock.close()


def read_slowly(sock, rate):
    """What the server sends on `sock` until its end of stream, read 4 KiB at most at a time
    and at `rate` bytes a second at most, and how long it took; fails if the server resets the
    connection meanwhile."""
    sock.settimeout(30)
    received = bytearray()
    began = last = time.monotonic()
    longest_pause = 0
    try:
        while chunk := sock.recv(4096):
            now = time.monotonic()
            longest_pause, last = max(longest_pause, now - last), now
            received += chunk
            ahead = len(received) / rate - (now - began)
            if ahead > 0:
                time.sleep(ahead)
    except ConnectionResetError:
        raise AssertionError(f"reset after {len(received)} bytes and {time.monotonic() - began:.1f} s, the longest "
                             f"pause between two reads {longest_pause:.2f} s") from None
    return bytes(received), time.monotonic() - began


def http1_silent(sent):
    sock = socket.create_connection((HOST, PORT), timeout=10)
    sock.sendall(sent)
    return sock, time.monotonic()


def http1_silent_after_a_pause():
    """Sends a byte a while after connecting: the silence begins with that byte, not with the
    connection, nor with the server's first look at its deadline."""
    sock = socket.create_connection((HOST, PORT), timeout=10)
    time.sleep(0.05)
    sock.sendall(b"G")
    return sock, time.monotonic()


def http1_answers_never_read():
    """Pipelines pings and reads no answer, until the server, its answers unread, stops
    reading too: the silence begins with the last request it took."""
    sock = socket.socket()
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    sock.connect((HOST, PORT))
    sock.setblocking(False)
    pings = PING * 1000
    stalled_since = time.monotonic()
    deadline = stalled_since + 60
    while time.monotonic() - stalled_since < 0.5:
        if time.monotonic() > deadline:
            raise AssertionError("the server went on reading a client that reads none of its answers")
        try:
            sock.send(pings)
            stalled_since = time.monotonic()
        except BlockingIOError:
            time.sleep(0.05)
    return sock, stalled_since


def http2_silent(then, window=None):
    """An HTTP/2 connection whose client, after the preface, does `then` and falls silent."""
    client = H2Client(window)
    then(client)
    client.flush()
    return client.sock, time.monotonic()


def http2_headers_only(client):
    client.conn.send_headers(1, [(":method", "POST"), (":path", "/start"), (":scheme", "http"),
                                 (":authority", f"{HOST}:{PORT}")], end_stream=False)


def http2_half_body(client):
    http2_headers_only(client)
    client.conn.send_data(1, b'{"path": "/no', end_stream=False)


def http2_waiting_request(client, after):
    client.conn.send_headers(1, [(":method", "GET"), (":path", f"/events?after={after}&wait=25"),
                                 (":scheme", "http"), (":authority", f"{HOST}:{PORT}")], end_stream=True)


def http2_ping_request(client):
    client.conn.send_headers(1, [(":method", "GET"), (":path", "/ping"), (":scheme", "http"),
                                 (":authority", f"{HOST}:{PORT}")], end_stream=True)


class SilentClientsTest(unittest.TestCase):
    """Every connection that goes silent is closed once the idle bound has passed, whatever
    it was in the middle of; the server here has a bound of IDLE_MS, and its starts wait
    SLOW_HASH_MS before they hash."""

    IDLE_MS = 1000

    @classmethod
    def setUpClass(cls):
        # Far below the service's bound: a connection that is never closed fails, as does one
        # closed before the bound, however slowly the server's build runs.
        cls.slack = 3.0
        cls.server = start_server(idle_ms=cls.IDLE_MS, slow_hash_ms=SLOW_HASH_MS)

    @classmethod
    def tearDownClass(cls):
        stop_server(cls.server)

    def test_silent_connections_are_closed_after_the_idle_bound(self):
        # Asked before any case opens: asked later, a sanitizer's build could let an opened
        # connection's bound pass before its client has said all it says.
        newest = newest_number()
        cases = {
            "HTTP/1, nothing sent": lambda: http1_silent(b""),
            "HTTP/1, half the headers": lambda: http1_silent(b"GET /ping HTTP/1.1\r\nHost: 127.0.0.1:47890\r\n"),
            "HTTP/1, half the body": lambda: http1_silent(
                b"POST /start HTTP/1.1\r\nHost: 127.0.0.1:47890\r\nContent-Length: 100\r\n\r\n{\"path\": \"/no"),
            "HTTP/1, answers never read": http1_answers_never_read,
            "HTTP/2, nothing after the preface": lambda: http2_silent(lambda client: None),
            "HTTP/2, headers without their end": lambda: http2_silent(http2_headers_only),
            "HTTP/2, half the body": lambda: http2_silent(http2_half_body),
            "HTTP/2, an answer never given window": lambda: http2_silent(http2_ping_request, window=0),
            # Its wait is far longer than the bound: a request waiting for the log is not with
            # a handler.
            "HTTP/1, waiting for the log": lambda: http1_silent(
                f"GET /events?after={newest}&wait=25 HTTP/1.1\r\nHost: 127.0.0.1:47890\r\n\r\n".encode()),
            "HTTP/2, waiting for the log": lambda: http2_silent(lambda client: http2_waiting_request(client, newest)),
            # Last: the others' closes are seen only once every case is open, which takes a
            # sanitizer's build a second.
            "HTTP/1, a byte a while after connecting": http1_silent_after_a_pause,
        }
        # A client whose answers are not read cannot time the server's silence: the system's
        # buffers go on taking its requests after the server's last read and write, so the
        # silence begins some unknown time before the client's last send. Only the upper
        # bound holds for it.
        no_lower_bound = {"HTTP/1, answers never read"}
        # A deadline counted from the server's first look at it rather than from the last
        # byte would close this one 0.95 s late.
        tight_upper_bound = {"HTTP/1, a byte a while after connecting": 0.5}
        bound = self.IDLE_MS / 1000
        silent_since = {}
        for name, open_connection in cases.items():
            silent_since[name] = open_connection()
        closed_after = {}
        deadline = time.monotonic() + bound + self.slack + 1
        while len(closed_after) < len(cases) and time.monotonic() < deadline:
            for name, (sock, since) in silent_since.items():
                if name not in closed_after and closed_by_server(sock):
                    closed_after[name] = time.monotonic() - since
            time.sleep(0.02)
        for name, (sock, _) in silent_since.items():
            sock.close()
            with self.subTest(name):
                self.assertIn(name, closed_after, "still open")
                if name not in no_lower_bound:
                    self.assertGreaterEqual(closed_after[name], bound - 0.25)
                self.assertLessEqual(closed_after[name], bound + tight_upper_bound.get(name, self.slack))

    def test_a_slow_handler_is_no_silence(self):
        # A start here takes longer than the idle bound; the connection waits for it, not for
        # the client.
        def start(protocol):
            since = time.monotonic()
            try:
                reply = curl(protocol, "POST", "/start", start_body("/no/such/file", ""), ["Content-Type: application/json"])
            except subprocess.CalledProcessError as failure:
                reply = (None, "", f"no answer: {failure.stderr.strip()}")
            return reply, time.monotonic() - since

        with ThreadPoolExecutor() as pool:
            results = dict(zip(CURL_PROTOCOLS, pool.map(start, CURL_PROTOCOLS)))
        for protocol, ((status, _, body), took) in results.items():
            with self.subTest(protocol):
                self.assertEqual(status, 200)
                self.assertIn("The SHA256 hash of the program requesting execution is: . ", body)
                self.assertGreater(took, self.IDLE_MS / 1000, "the start did not outlast the idle bound")

    def test_a_client_that_reads_a_long_answer_slowly_is_no_silence(self):
        # A full log, some 6 MiB, read through a small receive buffer a little at a time over
        # about three idle bounds, with no pause near one between two reads. The client sends
        # nothing meanwhile: its half-close, sent with the request, is read by the server only
        # once the answer is all with the system, which then closes the connection with an end
        # of stream and hands over the rest. Only the bytes it takes keep the connection.
        marker = f"slow-reader-{time.monotonic_ns()}".encode()
        start_demo(f"long:{LOG_ENTRIES * LOG_LINE_LIMIT};lines:{marker.decode()}")
        logs = wait_for_logs(lambda logs: marker in logs, "the demo's last line")
        bound = self.IDLE_MS / 1000
        rate = len(logs) / (3 * bound)

        def http1():
            sock = socket.socket()
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            sock.connect((HOST, PORT))
            sock.sendall(b"GET /logs HTTP/1.1\r\nHost: 127.0.0.1:47890\r\n\r\n")
            sock.shutdown(socket.SHUT_WR)
            with sock:
                received, took = read_slowly(sock, rate)
            head, _, body = received.partition(b"\r\n\r\n")
            self.assertTrue(head.startswith(b"HTTP/1.1 200 OK\r\n"), head)
            fields = dict(line.split(b": ", 1) for line in head.split(b"\r\n")[1:])
            return body, int(fields[b"Content-Length"]), took

        def http2():
            # The whole answer's window granted beforehand: no window update is sent while it
            # is read.
            client = H2Client(window=2**31 - 1, receive_buffer=4096)
            try:
                client.settle()
                stream = client.request("GET", "/logs")
                client.sock.shutdown(socket.SHUT_WR)
                received, took = read_slowly(client.sock, rate)
            finally:
                client.close()
            client.take_events(client.conn.receive_data(received))
            response = client.responses[stream]
            self.assertTrue(response["done"], "the answer ended early")
            return response["body"], int(response["headers"]["content-length"]), took

        # The log may still take the adjuster's message meanwhile: each answer is checked whole
        # on its own.
        for protocol, read in (("HTTP/1.1", http1), ("HTTP/2", http2)):
            with self.subTest(protocol):
                answer, length, took = read()
                self.assertEqual(len(answer), length, "the answer ended early")
                self.assertIn(marker, log_entries(answer))
                self.assertGreaterEqual(log_entries(answer).count(b"x" * LOG_LINE_LIMIT), LOG_ENTRIES - 3)
                self.assertGreater(took, 2 * bound, "the answer did not outlast the idle bound")

    def test_a_connection_closed_by_its_deadline_drops_what_it_had_not_sent(self):
        # Closed, not reset, the connection would keep its unread answers queued and hand them
        # all over, then a clean end, to a client that reads them at last. The server reads
        # every request here, in one read: a close that leaves requests unread is a reset
        # whatever the server asks.
        sock = socket.socket()
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        sock.connect((HOST, PORT))
        sock.sendall(PING * (16384 // len(PING)))
        with sock:
            wait_until(lambda: closed_by_server(sock), "the close of a connection whose answers are unread",
                       timeout=self.IDLE_MS / 1000 + self.slack)
            sock.setblocking(True)
            sock.settimeout(10)
            with self.assertRaises(ConnectionResetError):
                while sock.recv(65536):
                    pass

    def test_a_client_that_half_closes_after_its_request_gets_the_answer(self):
        with socket.create_connection((HOST, PORT), timeout=30) as sock:
            sock.sendall(PING * 2)
            sock.shutdown(socket.SHUT_WR)
            reply = recv_until_closed(sock)
        self.assertEqual(reply.count(b"HTTP/1.1 200 OK\r\n"), 2, reply)


def get_status():
    """The /status answer's object, its members' order kept, and its content type."""
    status, content_type, body = curl("--http1.1", "GET", "/status")
    if status != 200:
        raise AssertionError(f"/status answered {status}: {body}")
    return json.loads(body, object_pairs_hook=list), content_type, body


def program_of(status):
    """The program member of a /status object read with its members' order kept."""
    return dict(status)["program"]


def wait_for_end(what, timeout=30):
    """The program member of the first /status that no longer says running."""
    ended = {}

    def recorded():
        ended["program"] = program_of(get_status()[0])
        return dict(ended["program"] or [("state", "running")])["state"] != "running"
    wait_until(recorded, what, timeout)
    return dict(ended["program"])


def entries_from(logs, first):
    """The log entries from the first one that is `first` on, the metric adjuster's left out."""
    entries = [entry for entry in log_entries(logs) if not entry.startswith(b"[tun-metric]")]
    return entries[entries.index(first):]


UTC_TIME = re.compile(r"\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z")


# Under Wine 8, the full path ("\\?\Z:\...") of a copy of the demo that is hashed but never
# created: Wine creates no process from a path longer than MAX_PATH (260), while it resolves
# the path of an open file only up to 267 characters.
UNCREATABLE_PATH_LENGTH = 263


def unstartable_copy_of_demo(directory):
    """A copy of the demo, byte for byte (so that its digest is the approved one), that the
    system refuses to create a program from, as the server names it. Natively it has no
    execute permission (for anyone: root too needs one); Wine ignores that permission, and the
    copy's path is too long for a process instead."""
    if not options.wine:
        path = os.path.join(directory, "demo-without-execute-permission")
        shutil.copyfile(options.demo, path)
        os.chmod(path, 0o644)
        return path
    folder = "\\\\?\\Z:" + directory.replace("/", "\\") + "\\"
    name = "d" * (UNCREATABLE_PATH_LENGTH - len(folder) - len(".exe")) + ".exe"
    shutil.copyfile(options.demo, os.path.join(directory, name))
    return folder + name


class ProgramLifeTest(ServedApiTest):
    """/status and the stop that asks first, with a stop grace of STOP_GRACE_MS."""

    STOP_GRACE_MS = 3000
    SERVER_OPTIONS = {"stop_grace_ms": STOP_GRACE_MS}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.status_before_any_start = get_status()

    def forced_end(self):
        """How a forced program ended: exit code 1 on Windows, SIGKILL on POSIX."""
        return ("exit_code", 1) if options.wine else ("signal", 9)

    def test_status_before_any_start_names_the_version_and_no_program(self):
        status, content_type, body = self.status_before_any_start
        self.assertEqual(content_type, "application/json")
        self.assertEqual(body, json.dumps({"version": options.helper_version, "program": None}, separators=(",", ":")))

    def test_status_follows_a_program_to_its_own_end_which_is_logged_after_its_last_line(self):
        tag = f"own-{time.monotonic_ns()}"
        before = time.time()
        start_demo(f"tag:{tag};pid;lines:{tag}-last;exit:3")
        program = wait_for_end("the program's own end")
        after = time.time()
        status, content_type, _ = get_status()
        self.assertEqual(content_type, "application/json")
        self.assertEqual([name for name, _ in status], ["version", "program"])
        self.assertEqual([name for name, _ in program_of(status)], ["pid", "started", "state", "ended", "exit_code"])
        logs = get_logs()
        self.assertIn(f"{tag} pid={program['pid']}".encode(), logs)
        self.assertEqual((program["state"], program["exit_code"]), ("exited", 3))
        for moment in (program["started"], program["ended"]):
            self.assertRegex(moment, UTC_TIME)
        self.assertLessEqual(program["started"], program["ended"])
        seconds = [calendar.timegm(time.strptime(moment[:19], "%Y-%m-%dT%H:%M:%S"))
                   for moment in (program["started"], program["ended"])]
        self.assertTrue(int(before) <= seconds[0] and seconds[1] <= after, (before, program, after))
        self.assertEqual(entries_from(logs, f"{tag}-last".encode()),
                         [f"{tag}-last".encode(), b"[program] ended with exit code 3"])

    def test_a_stop_asks_and_answers_once_the_program_has_cleaned_up(self):
        tag = f"clean-{time.monotonic_ns()}"
        start_demo(f"tag:{tag};asked:clean:300;lines:{tag}-ready;sleep:600000")
        wait_for_logs(lambda logs: f"{tag}-ready".encode() in logs, "the program's first line")
        self.assertEqual(curl("--http1.1", "POST", "/stop"), (200, TEXT, ""))
        entries = entries_from(get_logs(), f"{tag}-ready".encode())
        self.assertEqual(entries[1], f"{tag} asked to end".encode())
        self.assertEqual(entries[-1], f"{tag} cleaned up".encode(), "the stop answered before the program's last line")
        program = dict(program_of(get_status()[0]))
        self.assertEqual(list(program), ["pid", "started", "state", "ended", "exit_code", "forced"])
        self.assertEqual((program["state"], program["exit_code"], program["forced"]), ("stopped", 0, False))

    def test_a_program_that_ignores_the_request_is_forced_after_the_grace_and_status_answers_meanwhile(self):
        tag = f"ignore-{time.monotonic_ns()}"
        start_demo(f"tag:{tag};asked:ignore;lines:{tag}-ready;sleep:600000")
        wait_for_logs(lambda logs: f"{tag}-ready".encode() in logs, "the program's first line")
        stopped = ThreadPoolExecutor(1).submit(curl, "--http1.1", "POST", "/stop")
        wait_for_logs(lambda logs: f"{tag} still running".encode() in logs, "a heartbeat during the grace")
        during_grace = dict(program_of(get_status()[0]))
        self.assertFalse(stopped.done(), "the stop answered before the grace ran out")
        self.assertEqual(stopped.result(), (200, TEXT, ""))
        self.assertEqual(during_grace["state"], "running")
        entries = entries_from(get_logs(), f"{tag}-ready".encode())
        self.assertEqual(entries[1], f"{tag} asked to end, ignoring it".encode())
        self.assertEqual(set(entries[2:]), {f"{tag} still running".encode()}, "no end line after a forced stop")
        program = dict(program_of(get_status()[0]))
        kind, value = self.forced_end()
        self.assertEqual((program["state"], program[kind], program["forced"]), ("stopped", value, True))

    def test_a_refused_start_leaves_the_status_as_it_was(self):
        start_demo("sleep:600000")
        before = get_status()[2]
        reply = curl("--http1.1", "POST", "/start", start_body("/no/such/file", ""), ["Content-Type: application/json"])
        self.assertTrue(reply[2].startswith("The SHA256 hash of the program"), reply)
        self.assertEqual(get_status()[2], before)

    def test_a_start_whose_creation_fails_leaves_the_program_before_it_shown_as_stopped(self):
        start_demo("sleep:600000")
        before = dict(program_of(get_status()[0]))
        with tempfile.TemporaryDirectory() as directory:
            reply = curl("--http1.1", "POST", "/start", start_body(unstartable_copy_of_demo(directory), ""),
                         ["Content-Type: application/json"])
        self.assertEqual(reply[:2], (200, TEXT))
        self.assertNotEqual(reply[2], "", "a program was created from the copy")
        self.assertFalse(reply[2].startswith("The SHA256 hash of the program"), reply)
        program = program_of(get_status()[0])
        self.assertIsNotNone(program, "the program before the failed start is shown no more")
        self.assertEqual((dict(program)["pid"], dict(program)["state"]), (before["pid"], "stopped"))


class CaptureEndWaitTest(ServedApiTest):
    """The end of a program whose capture has ended is recorded, and a stop of it answered, at
    once, with a wait for the capture to end (CAPTURE_END_WAIT_MS) longer than the test waits
    (PATIENCE): a server that waited it out would not answer in time. The program ends its
    capture with a line that is not UTF-8 and runs on (under Wine the capture of a program
    that has ended sometimes goes on for a while, and its end then rightly waits). That the
    server has seen the capture's end before the program's is all but certain here; the hub's
    tests make sure of it, and of the other order."""

    CAPTURE_END_WAIT_MS = 60000
    PATIENCE = 30  # seconds
    SERVER_OPTIONS = {"capture_end_wait_ms": CAPTURE_END_WAIT_MS}

    def test_a_stop_of_a_program_whose_capture_has_ended_answers_at_once(self):
        tag = f"cut-{time.monotonic_ns()}"
        start_demo(f"tag:{tag};lines:{tag}-ready;raw:\\xff\\n;sleep:600000")
        wait_for_logs(lambda logs: f"{tag}-ready".encode() in logs, "the program's first line")
        stopped = ThreadPoolExecutor(1).submit(curl, "--http1.1", "POST", "/stop")
        self.assertEqual(stopped.result(timeout=self.PATIENCE), (200, TEXT, ""))
        self.assertEqual(dict(program_of(get_status()[0]))["state"], "stopped")

    def test_an_own_end_after_the_capture_has_ended_is_recorded_at_once(self):
        tag = f"cut-{time.monotonic_ns()}"
        start_demo(f"tag:{tag};lines:{tag}-last;raw:\\xff\\n;exit:3")
        program = wait_for_end("the program's own end", timeout=self.PATIENCE)
        self.assertEqual((program["state"], program["exit_code"]), ("exited", 3))
        self.assertEqual(entries_from(get_logs(), f"{tag}-last".encode()),
                         [f"{tag}-last".encode(), b"[program] ended with exit code 3"])


NDJSON = "application/x-ndjson"
AFTER_ERROR = "Query error: after must be a whole number from 0 up"
WAIT_ERROR = "Query error: wait must be a whole number of seconds from 0 to 25"
MAX_EVENTS_ANSWER = 1024 * 1024
LARGEST_AFTER = 2**63 - 1


def event_lines(body):
    """The lines of an /events answer, each a JSON object (its members' order kept). Only
    "\n" ends a line: a text may hold other line separators as they are."""
    if isinstance(body, bytes):
        body = body.decode()
    if body and not body.endswith("\n"):
        raise AssertionError(f"the answer does not end with a line feed: {body[-100:]!r}")
    return [json.loads(line) for line in body.split("\n")[:-1]]


def get_events(query, protocol="--http1.1"):
    """Status, content type and lines of one /events answer."""
    status, content_type, body = curl(protocol, "GET", "/events" + query)
    return status, content_type, event_lines(body) if status == 200 else body


def newest_number():
    """The newest number the log has given: what follows it has not happened yet."""
    after = 0
    while numbers := [line["seq"] for line in get_events(f"?after={after}")[2] if "seq" in line]:
        after = numbers[-1]
    return after


def follow(after, until, what, timeout=60):
    """The lines of the answers that follow the log from `after`, each request asking for what
    follows the last one, until `until(lines)` holds."""
    lines = []
    deadline = time.monotonic() + timeout
    while not until(lines):
        if time.monotonic() > deadline:
            raise AssertionError(f"{what}: not seen within {timeout} s")
        answer = get_events(f"?after={after}&wait=5")[2]
        lines += answer
        after = next((line["seq"] for line in reversed(answer) if "seq" in line), after)
    return lines


def is_adjuster_line(line):
    return line.get("text", "").startswith("[tun-metric]")


def own_lines(lines):
    """The program's lines and changes: the metric adjuster's messages left out."""
    return [line for line in lines if not is_adjuster_line(line)]


def program_changes(lines):
    return [line["program"] for line in lines if "program" in line]


def started_and_adjusted(lines):
    """Whether a program's start and the adjuster's message for it have both come."""
    return bool(program_changes(lines)) and any(map(is_adjuster_line, lines))


def ended_and_adjusted(lines):
    return any(change["state"] != "running" for change in program_changes(lines)) and any(map(is_adjuster_line, lines))


def quiet_after(commands, ready=None):
    """Starts the demo with `commands` and returns the log's newest number once the start, the
    adjuster's message and the line `ready` (if any) have come: nothing more is logged until
    the program is made to."""
    first = newest_number()
    start_demo(commands)
    lines = follow(first, lambda lines: started_and_adjusted(lines) and
                   (ready is None or any(line.get("text") == ready for line in lines)), "the program ready")
    return [line["seq"] for line in lines if "seq" in line][-1]


def raw_goaway():
    """A client's GOAWAY, made by hand so that the client's HTTP/2 state still reads answers
    after it. Its last stream is the server's last, none: a server opens no stream here."""
    return hyperframe.frame.GoAwayFrame(0, last_stream_id=0, error_code=0).serialize()


class ThreadsTest(ServedApiTest):
    """Work that starts leave behind holds no thread: each program's capture reads on the
    accept loop, and each start's metric adjuster pauses there and has its PowerShell created
    on the one thread the adjuster keeps for that. Replacing starts follow each other faster
    than an adjuster's pause, so that many adjusters wait at once."""

    STARTS = 50

    def setUp(self):
        if options.wine:
            self.skipTest("counts the threads of a native process")

    def threads(self):
        return len(os.listdir(f"/proc/{self.server.pid}/task"))

    def wait_for_adjuster_messages(self, count):
        wait_for_logs(lambda logs: logs.count(b"[tun-metric]") >= count, f"{count} metric adjuster messages",
                      timeout=60)

    def test_replacing_starts_and_the_ends_of_their_programs_leave_as_many_threads_as_one_start(self):
        adjusted = get_logs().count(b"[tun-metric]")
        start_demo("sleep:600000")
        self.wait_for_adjuster_messages(adjusted + 1)
        after_one = self.threads()
        for start in range(2, self.STARTS + 1):
            start_demo("sleep:600000")
            self.assertEqual(self.threads(), after_one, f"after start {start}")
        self.wait_for_adjuster_messages(adjusted + self.STARTS)
        self.assertEqual(self.threads(), after_one, "once every adjuster has logged its message")
        self.assertEqual(curl("--http1.1", "POST", "/stop"), (200, TEXT, ""))
        self.assertEqual(self.threads(), after_one, "after the programs' ends")
        self.assertEqual(get_logs().count(b"[tun-metric]"), adjusted + self.STARTS)


class EventsTest(ServedApiTest):
    """GET /events: the log's entries and the program's changes, numbered in one order, from
    a cursor, with a wait."""

    def test_a_programs_changes_and_lines_are_numbered_in_the_order_they_came(self):
        first = newest_number()
        tag = f"life-{time.monotonic_ns()}"
        start_demo(f"lines:{tag}-a|{tag}-b;exit:3")
        lines = follow(first, ended_and_adjusted, "the program's end and the adjuster's message")
        # A start replaces the program that ran before it: that one's stop comes first.
        lines = lines[next(i for i, line in enumerate(lines) if line.get("program", {}).get("state") == "running"):]
        first = lines[0]["seq"] - 1
        numbers = [line["seq"] for line in lines]
        self.assertEqual(numbers, list(range(first + 1, first + 1 + len(lines))))
        for line in lines:
            self.assertIn(list(line), (["seq", "time", "text"], ["seq", "time", "program"]))
            self.assertRegex(line["time"], UTC_TIME)
        own = own_lines(lines)
        self.assertEqual([line.get("text") or line["program"]["state"] for line in own],
                         ["running", f"{tag}-a", f"{tag}-b", "[program] ended with exit code 3", "exited"])
        started, ended = own[0]["program"], own[-1]["program"]
        self.assertEqual((own[0]["time"], own[-1]["time"]), (started["started"], ended["ended"]))
        self.assertEqual(list(ended.items()), program_of(get_status()[0]))
        for line in own[1:-1]:
            self.assertTrue(started["started"] <= line["time"] <= ended["ended"], line)

        newest = numbers[-1]
        for protocol in CURL_PROTOCOLS:
            with self.subTest(protocol):
                for after, expected in ((first, lines), (first + 2, lines[2:]), (newest, [])):
                    self.assertEqual(get_events(f"?after={after}", protocol), (200, NDJSON, expected), after)
                everything = get_events("?after=0", protocol)[2]
                for past in (newest + 1, LARGEST_AFTER):
                    self.assertEqual(get_events(f"?after={past}", protocol)[2], [{"reset": True}] + everything, past)

    def test_numbers_no_longer_held_are_said_missed_where_they_were(self):
        first = newest_number()
        start_demo("count:150")
        follow(first, ended_and_adjusted, "the program's end and the adjuster's message")
        lines = get_events(f"?after={first}")[2]
        self.assertEqual((lines[0]["seq"], lines[0]["program"]["state"]), (first + 1, "running"))
        missed = lines[1]["missed"]
        self.assertGreaterEqual(missed, 50)
        numbers = [line["seq"] for line in lines[2:]]
        self.assertEqual(numbers, list(range(first + 2 + missed, first + 2 + missed + len(numbers))))
        self.assertEqual(sum("text" in line for line in lines), LOG_ENTRIES)
        self.assertEqual(get_events(f"?after={first + 1}")[2], lines[1:])

    def test_an_answer_carries_at_most_a_mebibyte_and_the_next_one_goes_on(self):
        first = newest_number()
        marker = f"long-{time.monotonic_ns()}"
        start_demo(f"long:{LOG_ENTRIES * LOG_LINE_LIMIT};lines:{marker}")
        follow(first, ended_and_adjusted, "the program's end and the adjuster's message")
        after, sizes, lines = first, [], []
        while True:
            status, content_type, body = curl("--http2-prior-knowledge", "GET", f"/events?after={after}")
            answer = event_lines(body)
            if not answer:
                break
            sizes.append(len(body.encode()))
            lines += answer
            after = answer[-1]["seq"]
        self.assertLessEqual(max(sizes), MAX_EVENTS_ANSWER)
        self.assertGreater(max(sizes), MAX_EVENTS_ANSWER - LOG_LINE_LIMIT - 100, "the answers are cut short")
        # The start, then the entries that the log no longer holds, then the whole log.
        self.assertEqual((lines[0]["seq"], lines[0]["program"]["state"]), (first + 1, "running"))
        self.assertEqual(lines[1], {"missed": lines[2]["seq"] - first - 2})
        numbers = [line["seq"] for line in lines[2:]]
        self.assertEqual(numbers, list(range(numbers[0], numbers[0] + len(numbers))))
        texts = [line["text"] for line in lines if "text" in line]
        self.assertEqual(len(texts), LOG_ENTRIES)
        self.assertEqual({text for text in texts if text != "x" * LOG_LINE_LIMIT and not text.startswith("[tun-metric]")},
                         {marker, "[program] ended with exit code 0"})

    def test_malformed_queries_and_other_methods_are_refused(self):
        queries = {"?after=x": AFTER_ERROR, "?after=-1": AFTER_ERROR, "?after=1&after=1": AFTER_ERROR,
                   f"?after={LARGEST_AFTER + 1}": AFTER_ERROR, "?after": AFTER_ERROR, "?wait=26": WAIT_ERROR,
                   "?wait=": WAIT_ERROR, "?wait=1&wait=1": WAIT_ERROR, "?wait=%31": WAIT_ERROR}
        for protocol in CURL_PROTOCOLS:
            with self.subTest(protocol):
                for query, text in queries.items():
                    self.assertEqual(curl(protocol, "GET", "/events" + query), (400, TEXT, text), query)
                self.assertEqual(curl(protocol, "POST", "/events"), (405, TEXT, NOT_ALLOWED))
                self.assertEqual(curl(protocol, "GET", "/events?wait=25", headers=["Origin: http://example.com"]),
                                 (403, TEXT, "Requests from web pages are not accepted"))
        connection = http_client()
        try:
            connection.request("HEAD", "/events")
            self.assertEqual(connection.getresponse().status, 405)
        finally:
            connection.close()

    def test_a_wait_ends_with_the_next_entry_or_change_or_at_its_time(self):
        tag = f"wait-{time.monotonic_ns()}"
        cases = {
            "an entry": (f"tag:{tag};asked:clean:0;lines:{tag}-ready;sleep:600000", f"{tag}-ready",
                         lambda line: line.get("text") == f"{tag} asked to end"),
            "a program change": ("sleep:600000", None, lambda line: line.get("program", {}).get("state") == "stopped"),
        }
        for name, (commands, ready, first_line) in cases.items():
            with self.subTest(name):
                after = quiet_after(commands, ready)
                client = H2Client()
                try:
                    stream = client.request("GET", f"/events?after={after}&wait=25")
                    client.settle()
                    self.assertIsNone(client.responses[stream]["headers"], "answered before anything came")
                    self.assertEqual(curl("--http1.1", "POST", "/stop"), (200, TEXT, ""))
                    status, content_type, body = client.wait(stream)
                finally:
                    client.close()
                lines = event_lines(body)
                self.assertEqual((status, content_type, lines[0]["seq"]), (200, NDJSON, after + 1))
                self.assertTrue(first_line(lines[0]), lines[0])
        after = newest_number()
        for protocol in CURL_PROTOCOLS:
            with self.subTest("at its time", protocol=protocol):
                self.assertEqual(get_events(f"?after={after}&wait=1", protocol), (200, NDJSON, []))

    def test_waits_on_one_http2_connection_are_independent(self):
        after = quiet_after("sleep:600000")
        client = H2Client()
        try:
            woken, reset, timed = [client.request("GET", f"/events?after={after}&wait={wait}") for wait in (25, 25, 1)]
            client.settle()
            client.conn.reset_stream(reset, h2.errors.ErrorCodes.CANCEL)
            client.flush()
            self.assertEqual(client.wait(timed), (200, NDJSON, ""))
            self.assertFalse(client.responses[woken]["done"], "answered with the stream that ended by its time")
            self.assertEqual(curl("--http1.1", "POST", "/stop"), (200, TEXT, ""))
            status, content_type, body = client.wait(woken)
            self.assertEqual(program_changes(event_lines(body))[0]["state"], "stopped")
            self.assertEqual(client.wait(client.request("GET", "/ping")), (200, TEXT, self.demo_digest))
            self.assertIsNone(client.responses[reset]["headers"])
        finally:
            client.close()

    def test_a_client_that_ends_its_side_or_says_goaway_is_answered_at_once_with_what_is_held(self):
        # The program's stop is logged only once the server has taken the client's end: waits
        # not answered at the end would carry it.
        def http1(after):
            sock = socket.create_connection((HOST, PORT), timeout=30)
            try:
                sock.sendall(f"GET /events?after={after}&wait=25 HTTP/1.1\r\nHost: 127.0.0.1:47890\r\n\r\n".encode())
                sock.shutdown(socket.SHUT_WR)
                wait_until(lambda: end_read_by_server(sock), "the server reading the client's end")
                self.assertEqual(curl("--http1.1", "POST", "/stop"), (200, TEXT, ""))
                reply = recv_until_closed(sock)
            finally:
                sock.close()
            head, _, body = reply.partition(b"\r\n\r\n")
            self.assertTrue(head.startswith(b"HTTP/1.1 200 OK\r\n"), head)
            self.assertIn(b"Content-Type: application/x-ndjson", head)
            return [body.decode()]

        def goaway(client):
            # A PING in the same write: its answer shows the GOAWAY taken. The server may
            # close once it has answered everything, the PING too.
            client.pong = False
            client.conn.ping(b"goodbye!")
            client.sock.sendall(raw_goaway() + client.conn.data_to_send())
            with contextlib.suppress(ConnectionError):
                while not client.pong:
                    client.pump_once()

        def half_close(client):
            client.sock.shutdown(socket.SHUT_WR)
            wait_until(lambda: end_read_by_server(client.sock), "the server reading the client's end")

        def http2(after, end):
            client = H2Client()
            try:
                streams = [client.request("GET", f"/events?after={after}&wait=25") for _ in range(2)]
                client.settle()
                end(client)
                self.assertEqual(curl("--http1.1", "POST", "/stop"), (200, TEXT, ""))
                client.receive_until_closed(timeout=30)
                return [client.responses[stream]["body"].decode() for stream in streams]
            finally:
                client.close()

        cases = {"HTTP/1.1, half-closed": http1,
                 "HTTP/2, GOAWAY": lambda after: http2(after, goaway),
                 "HTTP/2, half-closed": lambda after: http2(after, half_close)}
        for name, ended in cases.items():
            with self.subTest(name):
                bodies = ended(quiet_after("sleep:600000"))
                self.assertEqual(bodies, [""] * len(bodies))

    def test_a_client_that_closes_while_waiting_is_let_go_at_once(self):
        if options.wine:
            self.skipTest("the server's sockets are counted from its process's descriptors")
        after = newest_number()
        before = server_connections(self.server.pid)
        sock = socket.create_connection((HOST, PORT), timeout=30)
        sock.sendall(f"GET /events?after={after}&wait=25 HTTP/1.1\r\nHost: 127.0.0.1:47890\r\n\r\n".encode())
        wait_until_read_by_server(sock, "the request")
        client = H2Client()
        client.request("GET", f"/events?after={after}&wait=25")
        client.settle()
        self.assertEqual(server_connections(self.server.pid), before + 2)
        sock.close()
        client.close()
        # Far less than the waits: a connection kept until its wait ends fails.
        wait_until(lambda: server_connections(self.server.pid) == before, "both connections let go", timeout=10)


class SlowHandlersTest(ServedApiTest):
    """Requests with their handler for a while: starts here wait SLOW_HASH_MS before they
    hash."""

    SERVER_OPTIONS = {"slow_hash_ms": SLOW_HASH_MS}

    def test_a_stream_reset_while_its_request_is_with_a_handler_leaves_the_connection_serving(self):
        marker = f"reset-{time.monotonic_ns()}".encode()
        adjusted_before = get_logs().count(b"[tun-metric]")
        client = H2Client()
        try:
            started = client.request("POST", "/start", start_body(server_path(os.path.abspath(options.demo)),
                                                                  f"lines:{marker.decode()}").encode())
            # The ping's answer shows that the server has read the start before it: the start
            # is with its handler when the client resets it.
            pings = [client.request("GET", "/ping")]
            self.assertEqual(client.wait(pings[0]), (200, TEXT, self.demo_digest))
            client.conn.reset_stream(started, h2.errors.ErrorCodes.CANCEL)
            client.flush()
            pings.append(client.request("GET", "/ping"))
            self.assertEqual(client.wait(pings[1]), (200, TEXT, self.demo_digest))
            # The adjuster's message for this start, logged half a second after the handler
            # started the demo and answered, shows that the answer has come back, for a stream
            # that is gone.
            deadline = time.monotonic() + SLOW_HASH_MS / 1000 + 30
            while True:
                stream = client.request("GET", "/logs")
                client.wait(stream)
                logs = client.responses[stream]["body"]
                if marker in logs and logs.count(b"[tun-metric]") > adjusted_before:
                    break
                self.assertLess(time.monotonic(), deadline,
                                "the demo's line and the adjuster's message never reached the log")
                time.sleep(0.1)
            pings.append(client.request("GET", "/ping"))
            self.assertEqual(client.wait(pings[2]), (200, TEXT, self.demo_digest))
            self.assertIsNone(client.responses[started]["headers"])
        finally:
            client.close()
        self.assertEqual(curl("--http1.1", "GET", "/ping"), (200, TEXT, self.demo_digest))

    def test_a_client_that_half_closes_while_its_request_is_with_a_handler_gets_the_answer(self):
        def http1():
            with start_with_a_slow_hash() as sock:
                sock.shutdown(socket.SHUT_WR)
                self.assertIn(REFUSED_START, recv_until_closed(sock))

        def http2():
            client = H2Client()
            try:
                stream = client.request("POST", "/start", start_body("/no/such/file", "").encode())
                client.sock.shutdown(socket.SHUT_WR)
                client.receive_until_closed(timeout=SLOW_HASH_MS / 1000 + 30)
            finally:
                client.close()
            self.assertTrue(client.responses[stream]["done"])
            self.assertIn(REFUSED_START, client.responses[stream]["body"])

        for protocol, half_close in (("HTTP/1.1", http1), ("HTTP/2", http2)):
            with self.subTest(protocol):
                half_close()

    def test_an_http2_client_that_says_goaway_then_half_closes_gets_every_answer_owed(self):
        # Many more pings than the system buffers answers for while the client reads nothing;
        # the last stream to end is the start's, answered by its handler after the client's
        # GOAWAY, and the half-close comes while answers are still being written. The frames
        # are made by hand: a client's HTTP/2 state would not open streams whose answers it
        # has not read past the server's limit of concurrent streams. The server never has
        # that many open: it reads 16 KiB at a time, some 70 of these requests, and answers
        # them before it reads on.
        pings = 800
        encoder = hpack.Encoder()
        encoder.header_table_size = 0

        def request(stream, method, path, end_stream, fields=()):
            frame = hyperframe.frame.HeadersFrame(stream)
            frame.data = encoder.encode([(":method", method), (":path", path), (":scheme", "http"),
                                         (":authority", f"{HOST}:{PORT}"), *fields])
            frame.flags.add("END_HEADERS")
            if end_stream:
                frame.flags.add("END_STREAM")
            return frame.serialize()

        body = start_body("/no/such/file", "").encode()
        start = request(1, "POST", "/start", False, [("content-length", str(len(body)))])
        start_body_frame = hyperframe.frame.DataFrame(1, data=body, flags=["END_STREAM"]).serialize()
        hashed_before = self.server.output.count("hashed")
        with socket.socket() as sock:
            # Small buffers and segments: the system takes fewer answers for the client.
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_MAXSEG, 536)
            sock.settimeout(SLOW_HASH_MS / 1000 + 30)
            sock.connect((HOST, PORT))
            conn = h2.connection.H2Connection(h2.config.H2Configuration(client_side=True))
            conn.local_settings = h2.settings.Settings(
                client=True, initial_values={h2.settings.SettingCodes.INITIAL_WINDOW_SIZE: 2**31 - 1})
            conn.initiate_connection()
            conn.increment_flow_control_window(2**30)
            sock.sendall(conn.data_to_send())
            # The server's SETTINGS, acknowledged: once both sides have said GOAWAY and the last
            # stream has ended, the session waits for nothing more.
            conn.receive_data(sock.recv(4096))
            sock.sendall(conn.data_to_send() + start + start_body_frame)
            ping_streams = range(3, 3 + 2 * pings, 2)
            sock.sendall(b"".join(request(stream, "GET", "/ping", True, [("x-pad", "p" * 200)])
                                  for stream in ping_streams))
            sock.sendall(hyperframe.frame.GoAwayFrame(0, last_stream_id=0).serialize())
            self.server.output.wait_for("hashed", hashed_before + 1, timeout=SLOW_HASH_MS / 1000 + 60)
            sock.shutdown(socket.SHUT_WR)
            received = recv_until_closed(sock)
        ended = set()
        while len(received) >= 9:
            length, kind, flags = int.from_bytes(received[:3], "big"), received[3], received[4]
            if kind in (0, 1) and flags & 1:  # DATA or HEADERS with END_STREAM
                ended.add(int.from_bytes(received[5:9], "big") & 0x7FFFFFFF)
            received = received[9 + length:]
        self.assertEqual(ended, {1, *ping_streams})


def start_on_a_connection(path, arg, timeout):
    """A connection that has sent a start of `path` with `arg` and that waits up to `timeout`
    seconds at a time for its answer, the only one it gets."""
    body = start_body(path, arg).encode()
    sock = socket.create_connection((HOST, PORT), timeout=timeout)
    sock.sendall(b"POST /start HTTP/1.1\r\nHost: 127.0.0.1:47890\r\nConnection: close\r\n"
                 b"Content-Length: %d\r\n\r\n" % len(body) + body)
    return sock


def start_with_a_slow_hash():
    """A connection whose start waits SLOW_HASH_MS with its handler, then is refused."""
    return start_on_a_connection("/no/such/file", "", SLOW_HASH_MS / 1000 * 8 + 30)


REFUSED_START = b"The SHA256 hash of the program requesting execution is: . "


def starts_with_their_handler(server, count):
    """`count` connections from start_with_a_slow_hash, each seen with its handler before the
    next opens: a start not read yet is reusable, the first closed should room be made
    meanwhile (for connections that the server is still letting go, say)."""
    busy = []
    try:
        for _ in range(count):
            hashing = server.output.count("hashing")
            busy.append(start_with_a_slow_hash())
            server.output.wait_for("hashing", hashing + 1)
    except BaseException:
        for sock in busy:
            sock.close()
        raise
    return busy


def check_a_newcomer_past_busy_starts_is_turned_away(test, starts):
    """With `starts` connections at a handler and no room left for another, a newcomer is
    closed at once, without an answer, and so is the next one (what turned the first away is
    ready again); every start still gets its own."""
    busy = starts_with_their_handler(test.server, starts)
    try:
        for _ in range(2):
            with socket.create_connection((HOST, PORT), timeout=SLOW_HASH_MS / 1000) as newcomer:
                newcomer.sendall(b"GET /ping HTTP/1.0\r\n\r\n")
                try:
                    test.assertEqual(recv_until_closed(newcomer), b"")
                except ConnectionResetError:
                    pass
            test.assertEqual(test.server.output.count("hashed"), 0, "a newcomer waited for a start")
        for sock in busy:
            test.assertIn(REFUSED_START, recv_until_closed(sock))
    finally:
        for sock in busy:
            sock.close()


def refusal(digest, approved):
    """The answer to a start of a file whose digest is `digest` ("" when it cannot be read)."""
    return (f"The SHA256 hash of the program requesting execution is: {digest}. The helper program only allows "
            f"execution of applications with the SHA256 hash: {approved}.")


def change_file(file, moved, other, folders):
    """What another program gets when it tries, in turn, to rename `file` to `moved`, to move
    `other` over `file`, to delete `file` and to rename each of `folders` to its name with
    "-moved" after it: a list of the changes tried, each with "done" or "refused CODE". Under
    Wine that program is a Windows program in the server's prefix; on POSIX it is this one."""
    if options.wine:
        paths = map(server_path, (file, moved, other, *folders))
        result = subprocess.run([WINE_RUN, options.wine, options.file_changer, *paths], stdin=subprocess.DEVNULL,
                                capture_output=True, text=True, check=True, timeout=300)
        return [tuple(line.split(" ", 1)) for line in result.stdout.splitlines()]
    changes = [("rename", lambda: os.rename(file, moved)), ("replace", lambda: os.replace(other, file)),
               ("delete", lambda: os.remove(file))]
    changes += [("rename-folder", lambda folder=folder: os.rename(folder, folder + "-moved")) for folder in folders]
    outcomes = []
    for change, act in changes:
        try:
            act()
            outcomes.append((change, "done"))
        except OSError as error:
            outcomes.append((change, f"refused {error.errno}"))
    return outcomes


def all_done(folders):
    """What change_file gives when nothing stands in the way of its changes."""
    return [("rename", "done"), ("replace", "done"), ("delete", "done")] + [("rename-folder", "done")] * len(folders)


class HeldStartTest(ServedApiTest):
    """A start held once it has hashed its file (see --hold-hashed), while another program
    tries to change the file."""

    SERVER_OPTIONS = {"hold_hashed": 1}

    def test_the_hashed_file_stays_until_its_program_is_created_from_it(self):
        outer = tempfile.mkdtemp(prefix="held-start-")
        self.addCleanup(shutil.rmtree, outer, ignore_errors=True)
        self.addCleanup(shutil.rmtree, outer + "-moved", ignore_errors=True)
        # Both folders on the file's way within this test's own, the file's first.
        folders = [os.path.join(outer, "inner"), outer]
        os.mkdir(folders[0])
        name = "program.exe" if options.wine else "program"
        file, moved, other = (os.path.join(folders[0], prefix + name) for prefix in ("", "moved-", "impostor-"))
        shutil.copy(options.demo, file)
        with open(other, "w") as impostor:
            impostor.write("#!/bin/sh\necho IMPOSTOR >&2\n")
        os.chmod(other, 0o755)
        tag = f"held-{time.monotonic_ns()}"
        with start_on_a_connection(server_path(file), f"tag:{tag};argv", timeout=300) as sock:
            self.server.output.wait_for("hashed", 1)
            changes = change_file(file, moved, other, folders)
            self.assertFalse(readable(sock), "the start went on before it was let go")
            self.server.stdin.write(b"\n")
            self.server.stdin.flush()
            answer = recv_until_closed(sock, timeout=300)
        if options.wine:
            # Opened for reading and shared with readers alone, the file can be neither renamed,
            # replaced nor deleted, and its folders, held, cannot be renamed:
            # ERROR_SHARING_VIOLATION, or ERROR_ACCESS_DENIED for a replacement of a file in use.
            self.assertEqual([(change, outcome in ("refused 32", "refused 5")) for change, outcome in changes],
                             [(change, True) for change, _ in all_done(folders)], changes)
        else:
            # POSIX lets the names go; the program is started from the file opened all the same.
            self.assertEqual(changes, all_done(folders))
        head, _, body = answer.partition(b"\r\n\r\n")
        self.assertTrue(head.startswith(b"HTTP/1.1 200 "), answer)
        self.assertEqual(body, b"", "the held start did not start its program")
        logs = wait_for_logs(lambda logs: f"{tag} argv[0]=".encode() in logs, "the held program's report")
        entries = log_entries(logs)
        self.assertIn(f"{tag} argc=2".encode(), entries)
        self.assertIn(f"{tag} argv[0]={server_path(file).encode().hex()}".encode(), entries)
        self.assertNotIn(b"IMPOSTOR", logs)
        if options.wine:
            with open(file, "rb") as kept:
                self.assertEqual(hashlib.sha256(kept.read()).hexdigest(), self.demo_digest)
            self.assertEqual(curl("--http1.1", "POST", "/stop"), (200, TEXT, ""))
            # Once the program has ended, nothing holds the file: the same changes are done.
            self.assertEqual(change_file(file, moved, other, folders), all_done(folders))


class ShareTest(ServedApiTest):
    """Starts of files on drive C:, which this server counts as reached through a share (see
    --share-drive): Wine offers no share."""

    SERVER_OPTIONS = {"share_drive": 3}

    @classmethod
    def setUpClass(cls):
        if not options.wine:
            raise unittest.SkipTest("POSIX paths have no drive, and the helper tells no share there")
        super().setUpClass()

    def test_a_file_found_on_a_share_once_opened_is_refused_as_one_that_cannot_be_read(self):
        name = f"tovra-share-{time.monotonic_ns()}"
        shared = os.path.join(options.wine, "drive_c", name)
        os.mkdir(shared)
        self.addCleanup(shutil.rmtree, shared)
        shutil.copy(options.demo, shared)
        folder = tempfile.mkdtemp(prefix="share-links-")
        self.addCleanup(shutil.rmtree, folder)
        os.symlink(os.path.join(shared, os.path.basename(options.demo)), os.path.join(folder, "program.exe"))
        os.symlink(shared, os.path.join(folder, "shared"))
        # The demo's own bytes on drive C:, named there, or through links on drive Z: to the
        # file and to its folder, which only the opened file's final path shows to be on C:.
        paths = [f"C:\\{name}\\{os.path.basename(options.demo)}",
                 server_path(os.path.join(folder, "program.exe")),
                 server_path(os.path.join(folder, "shared", os.path.basename(options.demo)))]
        tag = f"shared-{time.monotonic_ns()}"
        for path in paths:
            with self.subTest(path=path):
                self.assertEqual(curl("--http1.1", "POST", "/start", start_body(path, f"lines:{tag}"),
                                      ["Content-Type: application/json"]),
                                 (200, TEXT, refusal("", self.demo_digest)))
        # The same bytes on drive Z: start.
        start_demo(f"lines:{tag}-z")
        logs = wait_for_logs(lambda logs: f"{tag}-z".encode() in logs, "the demo's line")
        self.assertEqual(log_entries(logs).count(tag.encode()), 0, "a refused start ran its program")


def ping_on_a_new_connection(timeout=3):
    with socket.create_connection((HOST, PORT), timeout=timeout) as sock:
        sock.sendall(b"GET /ping HTTP/1.0\r\n\r\n")
        return recv_until_closed(sock, timeout=timeout).split(b"\r\n", 1)[0]


def skip_unless_descriptors_can_be_limited():
    if options.wine:
        raise unittest.SkipTest("counts and limits the descriptors of a native process")
    if options.keep_descriptors:
        raise unittest.SkipTest("the server's build needs descriptors of its own for its checks")


def open_descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


class DescriptorsTest(unittest.TestCase):
    """Connections hold descriptors only while they are of use; when the process runs out,
    reusable ones make room and the server answers again at once, and with none to close a
    newcomer is turned away at once through a spare descriptor. The server has THREADS
    connection threads and descriptors for ROOM connections once it listens; starts here wait
    SLOW_HASH_MS before they hash."""

    THREADS = 2
    ROOM = 48

    def setUp(self):
        skip_unless_descriptors_can_be_limited()
        self.server = start_server(descriptor_room=self.ROOM, slow_hash_ms=SLOW_HASH_MS,
                                   connection_threads=self.THREADS)

    def tearDown(self):
        stop_server(self.server)

    def test_connections_leave_the_server_with_the_descriptors_it_held_when_it_began(self):
        # A thread that opened descriptors of its own with its first connection would leave
        # the server holding more after these than when it began.
        for _ in range(2):
            for sock in [socket.create_connection((HOST, PORT)) for _ in range(self.THREADS + self.ROOM // 2)]:
                sock.close()
        wait_until(lambda: open_descriptors(self.server.pid) <= self.server.descriptors,
                   f"the server back to its {self.server.descriptors} descriptors", timeout=10)
        self.assertEqual(open_descriptors(self.server.pid), self.server.descriptors)

    def test_a_burst_of_closed_connections_leaves_the_server_answering(self):
        for _ in range(4):
            for sock in [socket.create_connection((HOST, PORT)) for _ in range(50)]:
                sock.close()
        self.assertEqual(ping_on_a_new_connection(), b"HTTP/1.0 200 OK")

    def open_more_keep_alive_connections_than_descriptors(self):
        idle = []
        for _ in range(self.ROOM + 16):
            sock = socket.create_connection((HOST, PORT), timeout=3)
            sock.sendall(PING)
            self.assertTrue(sock.recv(4096).startswith(b"HTTP/1.1 200 OK"))
            idle.append(sock)
        return idle

    def test_idle_keep_alive_connections_make_room_the_longest_idle_first(self):
        idle = self.open_more_keep_alive_connections_than_descriptors()
        try:
            self.assertEqual(ping_on_a_new_connection(), b"HTTP/1.0 200 OK")
            self.assertTrue(closed_by_server(idle[0]))
            self.assertFalse(closed_by_server(idle[-1]))
        finally:
            for sock in idle:
                sock.close()

    def test_a_connection_whose_request_is_with_a_handler_keeps_its_answer(self):
        # The busy connection has been silent longest of all when room is made.
        with start_with_a_slow_hash() as busy:
            sent = time.monotonic()
            self.server.output.wait_for("hashing", 1)
            idle = self.open_more_keep_alive_connections_than_descriptors()
            try:
                self.assertEqual(ping_on_a_new_connection(), b"HTTP/1.0 200 OK")
                self.assertTrue(closed_by_server(idle[0]))
                self.assertLess(time.monotonic() - sent, SLOW_HASH_MS / 1000, "room was made after the start's end")
                reply = recv_until_closed(busy)
            finally:
                for sock in idle:
                    sock.close()
        self.assertTrue(reply.startswith(b"HTTP/1.1 200 OK\r\n"), reply)
        self.assertIn(REFUSED_START, reply)

    def test_with_no_descriptor_left_and_every_connection_at_a_handler_a_newcomer_is_turned_away(self):
        # Descriptors for four connections, then none: all four starts are with a handler. The
        # connection that found the port open may not have been let go yet.
        wait_until(lambda: server_connections(self.server.pid) == 0, "the server holding no connection")
        starts = 4
        resource.prlimit(self.server.pid, resource.RLIMIT_NOFILE, (open_descriptors(self.server.pid) + starts,) * 2)
        check_a_newcomer_past_busy_starts_is_turned_away(self, starts)


def pinged_http1():
    sock = socket.create_connection((HOST, PORT), timeout=10)
    sock.sendall(PING)
    assert sock.recv(4096).startswith(b"HTTP/1.1 200 OK")
    return sock


def trickling_http1():
    """A connection whose request stalls halfway through its headers, once the server has read
    them."""
    sock = socket.create_connection((HOST, PORT), timeout=10)
    sock.sendall(b"GET /ping HTTP/1.1\r\nHo")
    wait_until_read_by_server(sock, "half a request's headers")
    return sock


def pinged_http2():
    """An HTTP/2 connection after its answer, once the server has taken the client's last
    frames (a frame taken later would count as the connection's latest use) and has seen its
    last write done: the client sees the answer to its PING before the server's thread does,
    which then goes on to the next thing it has to do, such as reading a window update."""
    client = H2Client()
    assert client.wait(client.request("GET", "/ping"))[0] == 200
    client.settle()
    client.conn.increment_flow_control_window(1)
    client.flush()
    wait_until_read_by_server(client.sock, "a window update")
    return client


def ended_cleanly(sock):
    """Whether the server ended the connection with an end of stream, not a reset."""
    try:
        recv_until_closed(sock, timeout=5)
        return True
    except ConnectionResetError:
        return False


def descriptors_held(connection_threads):
    """The descriptors a server with `connection_threads` holds once it listens."""
    server = start_server(connection_threads=connection_threads)
    stop_server(server)
    return server.descriptors


class DescriptorReserveTest(ServedApiTest):
    """A server with THREADS connection threads that starts with descriptors for ROOM more
    than it holds once it listens holds fewer connections than that, so that however many
    connections come, a start finds the descriptors it needs; one that starts with fewer
    than its threads need says so and ends."""

    THREADS = 2
    ROOM = 64

    @classmethod
    def setUpClass(cls):
        skip_unless_descriptors_can_be_limited()
        cls.held_with_one_thread = descriptors_held(1)
        cls.LIMIT = descriptors_held(cls.THREADS) + cls.ROOM
        cls.SERVER_OPTIONS = {"starting_descriptor_limit": cls.LIMIT, "connection_threads": cls.THREADS}
        super().setUpClass()

    def test_a_server_that_starts_with_too_few_descriptors_for_its_threads_says_so_and_ends(self):
        # Fewer than a server of one thread holds: the second thread's loop finds none left.
        limit = self.held_with_one_thread - 1
        ended = subprocess.run(server_command(connection_threads=self.THREADS), stdin=subprocess.DEVNULL,
                               capture_output=True, timeout=60,
                               preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit)))
        self.assertEqual((ended.returncode, ended.stdout, ended.stderr),
                         (1, b"", b"error starting the connection threads: Too many open files (os error 24)\n"))

    def test_a_start_finds_descriptors_while_connections_keep_coming(self):
        held = []
        try:
            # Past its cap the server makes room, however many come; without a cap below its
            # limit, they would take every descriptor it has.
            for _ in range(2 * self.LIMIT):
                held.append(pinged_http1())
                if open_descriptors(self.server.pid) >= self.LIMIT:
                    break
            body = start_body(server_path(os.path.abspath(options.demo)), "").encode()
            held[-1].sendall(b"POST /start HTTP/1.1\r\nHost: 127.0.0.1:47890\r\nContent-Type: application/json\r\n"
                             b"Content-Length: %d\r\n\r\n" % len(body) + body)
            reply = held[-1].recv(4096)
            self.assertTrue(reply.startswith(b"HTTP/1.1 200 OK\r\n") and b"\r\nContent-Length: 0\r\n" in reply,
                            reply)
        finally:
            for sock in held:
                sock.close()


class DescriptorsWithManyThreadsTest(DescriptorsTest):
    THREADS = 32


class DescriptorReserveWithManyThreadsTest(DescriptorReserveTest):
    THREADS = 32


class ConnectionCapTest(ServedApiTest):
    """At most CAP connections are held: a newcomer past them makes room, taking reusable
    connections first, the longest reusable first, then the longest stalled requests."""

    CAP = 64
    SERVER_OPTIONS = {"max_connections": CAP}

    def fill(self, openers, held=()):
        """Opens connections with each opener in turn until CAP are held, oldest first. The
        server accepts them in that order, and a newcomer after them."""
        held = list(held)
        while len(held) < self.CAP:
            held.append(openers[len(held) % len(openers)]())
        return held

    def test_a_newcomer_closes_the_longest_reusable_with_an_end_of_stream(self):
        # The oldest have had an answer over each protocol; the rest were never used.
        held = self.fill([lambda: socket.create_connection((HOST, PORT), timeout=10)],
                         [pinged_http1(), pinged_http2()])
        try:
            self.assertFalse(closed_by_server(held[0]), "room was made before the cap was passed")
            self.assertEqual(ping_on_a_new_connection(), b"HTTP/1.0 200 OK")
            self.assertTrue(ended_cleanly(held[0]), "HTTP/1 closed with a reset")
            held[1].receive_until_closed(timeout=5)
            self.assertEqual(held[1].goaway, 0, "HTTP/2 closed without GOAWAY")
            self.assertFalse(closed_by_server(held[-1]), "the newest reusable was closed")
        finally:
            let_go(held)

    def test_a_request_waiting_for_the_log_is_stalled_and_closed_to_make_room(self):
        after = newest_number()

        def waiting_http2():
            client = H2Client()
            client.waiting = client.request("GET", f"/events?after={after}&wait=25")
            client.settle()
            return client

        held = self.fill([trickling_http1], [waiting_http2()])
        try:
            self.assertEqual(ping_on_a_new_connection(), b"HTTP/1.0 200 OK")
            wait_until(lambda: closed_by_server(held[0].sock), "the close of the waiting request")
            self.assertIsNone(held[0].responses[held[0].waiting]["headers"], "the wait was answered, not dropped")
            self.assertFalse(closed_by_server(held[-1]), "the newest stalled request was closed")
        finally:
            let_go(held)

    def test_stalled_requests_are_left_while_a_reusable_connection_makes_room(self):
        # The stalled request is the oldest connection, yet a reusable one is there to close.
        held = self.fill([pinged_http1], [trickling_http1()])
        try:
            self.assertEqual(ping_on_a_new_connection(), b"HTTP/1.0 200 OK")
            self.assertTrue(ended_cleanly(held[1]), "the longest reusable was not closed with an end of stream")
            self.assertFalse(closed_by_server(held[0]), "a stalled request was closed though reusable ones made room")
        finally:
            let_go(held)

    def test_when_none_is_reusable_the_longest_stalled_requests_make_room(self):
        # Each request is seen read by the server before the next connection opens: one read
        # later would stall later, and be newer than those after it.
        def open_http2_stream():
            client = H2Client()
            http2_headers_only(client)
            client.flush()
            wait_until_read_by_server(client.sock, "a request's headers without their end")
            return client

        def logs_never_read():
            """A full log of the longest entries asked for and never read: more of the answer
            waits in the system than the client's small buffer takes."""
            sock = socket.socket()
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            sock.settimeout(10)
            sock.connect((HOST, PORT))
            sock.sendall(b"GET /logs HTTP/1.1\r\nHost: 127.0.0.1:47890\r\n\r\n")
            return sock

        marker = f"stalled-{time.monotonic_ns()}"
        start_demo(f"long:{LOG_ENTRIES * LOG_LINE_LIMIT};lines:{marker}")
        wait_for_logs(lambda logs: marker.encode() in logs, "the demo's last line")
        held = [logs_never_read()]
        # The answer begun: the request is stalled, on the server's unsent output.
        wait_until(lambda: readable(held[0]), "the beginning of the answer")
        held = self.fill([trickling_http1, open_http2_stream], held)
        try:
            self.assertEqual(ping_on_a_new_connection(), b"HTTP/1.0 200 OK")
            # Reset, so that what was not sent is dropped rather than left to the system.
            with self.assertRaises(ConnectionResetError, msg="the unread answer was left to the system"):
                while held[0].recv(65536):
                    pass
            wait_until(lambda: closed_by_server(held[1].sock), "the close of the second longest stalled request")
            self.assertFalse(closed_by_server(held[-1].sock), "the newest stalled request was closed")
        finally:
            let_go(held)


class SmallConnectionCapTest(ServedApiTest):
    """A cap of a few connections, fewer than the connection threads may hold in one batch:
    room is still made, and connections whose request is with a handler never make it.
    Starts here wait SLOW_HASH_MS before they hash."""

    CAP = 4
    SERVER_OPTIONS = {"max_connections": CAP, "slow_hash_ms": SLOW_HASH_MS}

    def test_a_newcomer_closes_the_longest_reusable(self):
        held = [pinged_http1() for _ in range(self.CAP)]
        try:
            self.assertEqual(ping_on_a_new_connection(), b"HTTP/1.0 200 OK")
            self.assertTrue(ended_cleanly(held[0]))
        finally:
            let_go(held)

    def test_a_newcomer_past_busy_connections_is_closed_at_once(self):
        check_a_newcomer_past_busy_starts_is_turned_away(self, self.CAP)

    def test_room_made_for_a_newcomer_is_spent_by_it(self):
        # Starts with their handler hold all the places but one, so that each newcomer past
        # the cap finds one connection to close: the newcomer before it, reusable. Room left
        # unspent would let every later newcomer in with none closed.
        held = starts_with_their_handler(self.server, self.CAP - 1)
        try:
            for _ in range(4 * self.CAP):
                held.append(pinged_http2())
            # Well within the idle bound, which would end them all.
            wait_until(lambda: open_on_the_server_side(held) <= self.CAP,
                       f"at most {self.CAP} connections open on the server's side", timeout=10)
        finally:
            let_go(held)


class FailedAcceptTest(ServedApiTest):
    """An accept that fails for one connection (a connection reset while it waited, which
    the server here takes its first ABORTED connections for) concerns that connection only:
    the next is accepted at once, not after the rest that other failures of accepting get
    (a minute here)."""

    ABORTED = 2
    SERVER_OPTIONS = {"aborted_accepts": ABORTED, "accept_failure_pause_ms": 60_000}

    def test_the_connection_after_a_failed_accept_is_answered_at_once(self):
        for _ in range(self.ABORTED):
            with socket.create_connection((HOST, PORT)) as sock:
                sock.sendall(b"GET /ping HTTP/1.0\r\n\r\n")
                try:
                    self.assertEqual(recv_until_closed(sock, timeout=30), b"")
                except ConnectionResetError:
                    pass
        self.assertEqual(ping_on_a_new_connection(timeout=30), b"HTTP/1.0 200 OK")


def http_client():
    import http.client
    return http.client.HTTPConnection(HOST, PORT, timeout=60)


def main():
    global options
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", required=True, help="command line that serves the control API")
    parser.add_argument("--demo", required=True, help="the managed demo program's file, as this script sees it")
    parser.add_argument("--wine", metavar="PREFIX", help="the server runs under Wine, in this prefix")
    parser.add_argument("--file-changer", help="under Wine: the Windows program that tries to change a file "
                        "(file_changer_windows.cpp)")
    parser.add_argument("--helper-version", required=True, help="the version that /status must report")
    parser.add_argument("--keep-descriptors", action="store_true",
                        help="never let the server run out of descriptors (its sanitizer needs some)")
    options, rest = parser.parse_known_args()
    with wine_kept_up(options.wine) if options.wine else contextlib.nullcontext():
        result = unittest.main(argv=[sys.argv[0]] + rest, verbosity=2, exit=False).result
    sys.exit(not result.wasSuccessful())


@contextlib.contextmanager
def wine_kept_up(prefix):
    """Keeps the prefix's Wine server up from one test server to the next, and ends it with
    everything in the prefix after: ending after the last program, it could be on its way out
    just as the next server starts, which then fails. The prefix's own processes are started
    with no stream of this script's, which would otherwise stay open in them."""
    quiet = {"stdin": subprocess.DEVNULL, "stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
    environment = dict(os.environ, WINEPREFIX=prefix)
    subprocess.run([WINE_RUN, prefix, "cmd", "/c", "exit"], check=True, **quiet)  # makes the prefix
    subprocess.run(["wineserver", "-k"], env=environment, check=False)
    subprocess.run(["wineserver", "-p"], env=environment, check=True, **quiet)
    try:
        subprocess.run([WINE_RUN, prefix, "cmd", "/c", "exit"], check=True, **quiet)
        yield
    finally:
        subprocess.run(["wineserver", "-k"], env=environment, check=False)


if __name__ == "__main__":
    main()
