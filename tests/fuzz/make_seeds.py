#!/usr/bin/python3
"""Writes the seed corpora of the fuzz targets into corpus/<target>/, one file per case, from
the cases of the unit and API tests. Each target reads its input through FuzzedDataProvider,
which takes integers from the back of the input and bytes and strings from the front; the
writers below lay the cases out that way. Run it again after a change of an input format;
files of other names (reproducers of findings) are left alone."""

import functools
import os
import sys

import h2.config
import h2.connection
import h2.events

CORPUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
HOST = b"127.0.0.1:47890"
PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"
# The connection target writes the log's newest number over this mark as the client sends it.
NEWEST_MARK = "{newest_log_number}"
WAIT_FOR_NEWER = "/events?after=" + NEWEST_MARK + "&wait=5"
# What the connection target's harness does after a read: append to the hub's log, make room;
# both at the read's arrival rather than once it is served.
APPEND_LOG = 1 << 12
MAKE_ROOM = 1 << 13
AT_ARRIVAL = 1 << 14


def fdp_string(text):
    """A string for ConsumeRandomLengthString: backslashes doubled, then a backslash and
    another byte to end it."""
    return text.replace(b"\\", b"\\\\") + b"\\\n"


def from_back(values):
    """Integers as FuzzedDataProvider takes them from the back of the input: each (value, size)
    pair in the order taken, its most significant byte taken first."""
    taken = b""
    for value, size in values:
        taken += value.to_bytes(size, "big")
    return taken[::-1]


def client_script(reads, failing_operation=0, output_read=0):
    """The connection targets' input: the reads' bytes in front; from the back, the failing
    operation (0: none), the output the client reads per step (0: all, 255: none, n: n*61
    bytes), then each read's length less one in two bytes, with the harness's actions after
    it in the bits above. A read is its bytes, or (bytes, actions); a read over 4096 bytes is
    cut, its actions after its last piece."""
    split = []
    for read in reads:
        read, actions = read if isinstance(read, tuple) else (read, 0)
        while len(read) > 4096:
            split.append((read[:4096], 0))
            read = read[4096:]
        split.append((read, actions))
    taken = [(failing_operation, 1), (output_read, 1)] + [(len(read) - 1 | actions, 2) for read, actions in split]
    return b"".join(read for read, _ in split) + from_back(taken)


def start_body_input(body, content_type=None, shape=0):
    """The start-body target's input: the content type (when bit 0 of the shape byte says so),
    the body, and the shape byte last."""
    if content_type is not None:
        return fdp_string(content_type) + body + bytes([shape | 0x01])
    return body + bytes([shape])


def stderr_input(reads, ends_in_error=False):
    """The captured-stderr target's input: each read as (bytes, copies), 1 to 17 copies."""
    taken = [(1 if ends_in_error else 0, 1)]
    for read, copies in reads:
        taken += [(len(read) - 1, 2), (0 if copies == 1 else 240 + copies - 2, 1)]
    return b"".join(read for read, _ in reads) + from_back(taken)


def command_line_input(program, arguments):
    return fdp_string(program) + b"".join(fdp_string(argument) for argument in arguments)


def http1(method, target, headers=(), body=b"", version=b"HTTP/1.1", host=HOST):
    lines = [method + b" " + target + b" " + version]
    if host is not None:
        lines.append(b"Host: " + host)
    lines += list(headers)
    if body and not any(h.lower().startswith((b"content-length", b"transfer-encoding")) for h in headers):
        lines.append(b"Content-Length: " + str(len(body)).encode())
    return b"\r\n".join(lines) + b"\r\n\r\n" + body


def h2_client_bytes(requests, extra=None, authority=HOST):
    """What an HTTP/2 client sends after the preface for the requests (method, path, headers,
    body); `extra` may add frames through the connection object."""
    connection = h2.connection.H2Connection(h2.config.H2Configuration(client_side=True))
    connection.initiate_connection()
    for method, path, headers, body in requests:
        stream = connection.get_next_available_stream_id()
        fields = [(":method", method), (":path", path), (":scheme", "http"), (":authority", authority.decode())]
        connection.send_headers(stream, fields + list(headers), end_stream=not body)
        if body:
            connection.send_data(stream, body, end_stream=True)
    if extra:
        extra(connection)
    data = connection.data_to_send()
    assert data.startswith(PREFACE)
    return data[len(PREFACE):]


JSON = b"application/json"
START_BODIES = [
    b'{"path":"C:\\\\a b\\\\p.exe","arg":"x y"}',
    b' {"arg":"","path":""} ',
    b'{"path":"p","arg":"a","extra":[1,{"path":5}],"more":null}',
    b'["p","a"]',
    b'{"path":"\\u00e9\\n","arg":"nul\\u0000inside"}',
    b'{"arg":"a"}',
    b"{}",
    b'{\n  "path": "p"\n}',
    b'{"path":"p","path":"q","arg":"a"}',
    b'{"path":"p","arg":5}',
    b'{"path":null,"arg":"a"}',
    b'{"path":["p"],"arg":"a"}',
    b'"p"',
    b"12",
    b'["p"]',
    b'["p","a","b"]',
    b'[1,"a"]',
    b'{"path":"p","arg":"a"} x',
    b'{"path":"p","arg":"a"',
    b'{"path":"\\q","arg":"a"}',
    b'{"path":"\xff","arg":"a"}',
    b"",
    b'{"path":"/no/such/file","arg":""}',
    b'["/no/such/file",""]',
    b'{"path":"p","arg":"a","deep":[[[[{"x":[true,false,1.5e3,-0]}]]]]}',
]
CONTENT_TYPES = [b"application/json", b"APPLICATION/JSON; charset=latin1", b" application/Json ;x=y",
                 b"application/json\t", b"text/plain", b"*/*", b"application/json-patch", b"application",
                 b"application/", b"/json", b"application/json\x01", b"application/js on",
                 b"application/jsonx; a=b", b"Application/JSON; charset=utf-8"]


def start_body_seeds():
    seeds = {f"body-{i:02}": start_body_input(body) for i, body in enumerate(START_BODIES)}
    for i, content_type in enumerate(CONTENT_TYPES):
        seeds[f"content-type-{i:02}"] = start_body_input(b'{"path":"","arg":""}', content_type)
    for name, shape in [("put", 0x02), ("longer-path", 0x04), ("other-segment", 0x08), ("origin", 0x10),
                        ("loopback-host", 0x20), ("localhost", 0x40), ("foreign-host", 0x60)]:
        seeds[f"shape-{name}"] = start_body_input(b'["p","a"]', shape=shape)
    return seeds


def http1_seeds():
    ping = http1(b"GET", b"/ping")
    start = http1(b"POST", b"/start", [b"Content-Type: application/json"], b'{"path":"/no/such/file","arg":""}')
    seeds = {
        "ping": client_script([ping]),
        "ping-extra": client_script([http1(b"GET", b"/ping/extra?x=1")]),
        "stop-now": client_script([http1(b"POST", b"/stop/now", [b"Content-Length: 0"])]),
        "logs": client_script([http1(b"GET", b"/logs")]),
        "ping-http10-no-host": client_script([b"GET /ping HTTP/1.0\r\n\r\n"]),
        "keep-alive": client_script([ping, http1(b"GET", b"/logs"), http1(b"POST", b"/stop", [b"Content-Length: 0"])]),
        "pipelined": client_script([ping + ping + http1(b"HEAD", b"/ping") + ping]),
        "byte-by-byte": client_script([bytes([b]) for b in ping]),
        "start-refused": client_script([start]),
        "start-split": client_script([start[:20], start[20:45], start[45:]]),
        "start-array-ct-params": client_script([http1(b"POST", b"/start", [b"Content-Type: APPLICATION/JSON; charset=utf-8"],
                                                     b'["/no/such/file",""]')]),
        "start-text-plain": client_script([http1(b"POST", b"/start", [b"Content-Type: text/plain"], b'{"path":"","arg":""}')]),
        "start-missing-path": client_script([http1(b"POST", b"/start", [b"Content-Type: application/json"], b'{"arg":"a"}')]),
        "start-no-content-type": client_script([http1(b"POST", b"/start", [], b'{"path":"p","arg":5}')]),
        "expect-continue": client_script([http1(b"POST", b"/start", [b"Expect: 100-continue", b"Connection: close",
                                                                     b"Content-Length: 2"]), b"{}"]),
        "chunked": client_script([http1(b"POST", b"/start", [b"Transfer-Encoding: chunked"]),
                                  b"5\r\n[\"p\",\r\n4\r\n\"a\"]\r\n0\r\n\r\n"]),
        "content-length-over-limit": client_script([http1(b"POST", b"/start", [b"Content-Length: 1048577"]) + b"{"]),
        "not-http": client_script([b"NOT HTTP AT ALL\r\n\r\n"]),
        "big-header": client_script([http1(b"GET", b"/ping", [b"X-Big: " + b"a" * 20000])]),
        "origin": client_script([http1(b"GET", b"/ping", [b"Origin: http://example.com"])]),
        "referer": client_script([http1(b"POST", b"/stop", [b"Referer: http://example.com/", b"Content-Length: 0"])]),
        "foreign-host": client_script([http1(b"GET", b"/ping", host=b"rebound.example:47890")]),
        "localhost-capitals": client_script([http1(b"GET", b"/ping", host=b"LOCALHOST:47890")]),
        "head": client_script([http1(b"HEAD", b"/ping")]),
        "connection-close": client_script([http1(b"GET", b"/ping", [b"Connection: close"]) + ping]),
        "half-sent": client_script([b"GET /ping HTTP/1.1\r\nHost: 127.0.0.1:47890\r\n"]),
        "write-fails": client_script([ping, ping], failing_operation=2),
        "read-fails": client_script([start[:30], start[30:]], failing_operation=1),
        "chunked-final-crlf-in-pieces": client_script([http1(b"POST", b"/start", [b"Transfer-Encoding: chunked"]) + b"0\r\n",
                                                       b"\r", b"\n"]),
    }
    for method, target in [(b"GET", b"/PING"), (b"GET", b"/"), (b"PUT", b"/ping"), (b"DELETE", b"/stop"),
                           (b"OPTIONS", b"/logs"), (b"GET", b"/start"), (b"POST", b"/logs"), (b"GET", b"*")]:
        seeds[f"not-allowed-{method.decode().lower()}{target.decode().replace('/', '-').replace('*', 'star')}"] = \
            client_script([http1(method, target)])
    return seeds


def http2_seeds(preface=b""):
    """The HTTP/2 codec's seeds; with the preface in front, the connection's."""
    ct = ("content-type", "application/json")
    refused = ("POST", "/start", [ct], b'{"path":"/no/such/file","arg":""}')

    def settings_ack_and_ping(connection):
        connection.ping(b"12345678")
        connection.update_settings({h2.settings.SettingCodes.INITIAL_WINDOW_SIZE: 1 << 20})

    def reset_first(connection):
        connection.reset_stream(1)

    import h2.settings
    seeds = {
        "ping": [("GET", "/ping", [], b"")],
        "ping-extra": [("GET", "/ping/extra?x=1", [], b"")],
        "logs": [("GET", "/logs", [], b"")],
        "stop-now": [("POST", "/stop/now", [], b"")],
        "start-refused": [refused],
        "start-text-plain": [("POST", "/start", [("content-type", "text/plain")], b'{"path":"","arg":""}')],
        "start-missing-path": [("POST", "/start", [ct], b'{"arg":"a"}')],
        "start-array": [("POST", "/start", [], b'["/no/such/file",""]')],
        "origin": [("GET", "/ping", [("origin", "http://example.com")], b"")],
        "head": [("HEAD", "/ping", [], b"")],
        "not-allowed": [("PUT", "/ping", [], b""), ("GET", "/PING", [], b""), ("DELETE", "/stop", [], b"")],
        "many-streams": [("GET", "/ping", [], b"")] * 5 + [refused, ("GET", "/logs", [], b"")],
    }
    seeds = {name: client_script([preface + h2_client_bytes(requests)]) for name, requests in seeds.items()}
    seeds["ping-and-settings"] = client_script([preface + h2_client_bytes([("GET", "/ping", [], b"")], settings_ack_and_ping)])
    seeds["reset-stream"] = client_script([preface + h2_client_bytes([refused], reset_first)])
    both = preface + h2_client_bytes([refused, ("GET", "/ping", [], b"")])
    seeds["split-frames"] = client_script([both[:5], both[5:40], both[40:]])
    seeds["byte-by-byte"] = client_script([bytes([b]) for b in preface + h2_client_bytes([("GET", "/ping", [], b"")])])
    seeds["foreign-authority"] = client_script([preface + h2_client_bytes([("GET", "/ping", [], b"")], authority=b"rebound.example:47890")])
    seeds["write-fails"] = client_script([preface + h2_client_bytes([("GET", "/ping", [], b"")])], failing_operation=2)
    seeds.update(http2_closed_stream_seeds(preface))
    return seeds


def h2_frame(kind, flags, stream, payload):
    return len(payload).to_bytes(3, "big") + bytes([kind, flags]) + stream.to_bytes(4, "big") + payload


def h2_literal_request(path, fields=()):
    """A request's HEADERS block of literals that no header table keeps."""
    fields = [(b":method", b"GET"), (b":path", path), (b":scheme", b"http"), (b":authority", HOST)] + list(fields)
    return b"".join(b"\x00" + bytes([len(name)]) + name + bytes([len(value)]) + value for name, value in fields)


def http2_closed_stream_seeds(preface):
    """Frames on streams that are closed (reset by the client, answered, below the highest one
    opened) or that the service reset; clients that index their fields, on a long connection,
    and resize their table."""
    data = lambda stream: h2_frame(0, 0, stream, b"late")
    headers = lambda stream, path=b"/again": h2_frame(1, 0x05, stream, h2_literal_request(path))
    ping = [("GET", "/ping", [], b"")]

    def reset_open(connection):
        connection.send_headers(3, h2_fields("POST", "/start"))
        connection.reset_stream(3)

    seeds = {
        "data-after-client-reset": [preface + h2_client_bytes(ping, reset_open) + data(3)],
        "headers-after-client-reset": [preface + h2_client_bytes(ping, reset_open) + headers(3)],
        "data-on-answered-stream": [preface + h2_client_bytes(ping), data(1)],
        "headers-and-continuation-on-answered-stream": [preface + h2_client_bytes(ping),
                                                        h2_frame(1, 0x01, 1, h2_literal_request(b"/a")[:5]) +
                                                        h2_frame(9, 0x04, 1, h2_literal_request(b"/a")[5:])],
        "data-after-end-stream": [preface + h2_client_bytes(ping) + data(1)],
        "headers-below-the-highest": [preface + h2_client_bytes([]) + headers(5) + headers(3)],
        # HTTP/2 has no connection-specific fields: the service resets the stream.
        "frames-on-stream-reset-for-its-fields": [
            preface + h2_client_bytes([]) + h2_frame(1, 0x04, 1, h2_literal_request(b"/a", [(b"connection", b"keep-alive")])),
            data(1) + headers(1, b"/trailer")],
        "indexing-long-connection": [preface + h2_client_bytes(
            [("GET", "/ping", [("user-agent", "seed"), ("x-request", "v" * (i % 40) + str(i))], b"") for i in range(40)])],
    }

    def resize_table(connection):
        connection.encoder.header_table_size = 0
        connection.encoder.header_table_size = 4096
        connection.send_headers(3, h2_fields("GET", "/ping"), end_stream=True)

    # A second client's encoder takes over, on the next stream: its updates empty the
    # service's table first.
    seeds["two-table-size-updates"] = [preface + h2_client_bytes(ping),
                                       h2_frame(4, 0x01, 0, b"") + h2_client_bytes([], resize_table)]
    return {name: client_script(reads) for name, reads in seeds.items()}


def connection_seeds():
    """Both protocols through the whole connection, with clients that read slowly or not at
    all, and that reset or leave while a handler has their request."""
    seeds = {"http1-" + name: data for name, data in http1_seeds().items()}
    seeds.update({"http2-" + name: data for name, data in http2_seeds(PREFACE).items()})
    ping = http1(b"GET", b"/ping")
    seeds["http1-pipelined-never-read"] = client_script([ping * 100] * 4, output_read=255)
    seeds["http1-logs-read-slowly"] = client_script([http1(b"GET", b"/logs") + ping] * 4, output_read=1)
    seeds["http1-stop-then-leave"] = client_script([http1(b"POST", b"/stop", [b"Content-Length: 0"]), ping[:10]])
    connection = h2.connection.H2Connection(h2.config.H2Configuration(client_side=True))
    connection.initiate_connection()
    fields = lambda method, path: [(":method", method), (":path", path), (":scheme", "http"), (":authority", HOST.decode())]
    connection.send_headers(1, fields("POST", "/stop"), end_stream=True)
    stopping = connection.data_to_send()
    connection.reset_stream(1)
    reset = connection.data_to_send()
    connection.send_headers(3, fields("GET", "/ping"), end_stream=True)
    seeds["http2-reset-while-stopping"] = client_script([stopping, reset, connection.data_to_send()])
    seeds["http2-logs-read-slowly"] = client_script([PREFACE + h2_client_bytes([("GET", "/logs", [], b"")] * 3)], output_read=1)
    seeds.update(http1_waiting_seeds())
    seeds.update(http2_waiting_seeds())
    return seeds


def http1_waiting_seeds():
    """Requests that wait for the log over HTTP/1, woken by an append, ended by the client's
    end, or closed to make room; and room made with a connection between requests."""
    ping = http1(b"GET", b"/ping")
    from_start = http1(b"GET", b"/events?after=0&wait=5")
    newer = http1(b"GET", WAIT_FOR_NEWER.encode())
    return {
        "http1-events-wait-pipelined": client_script([from_start + ping]),
        "http1-events-wait-then-ping": client_script([from_start, ping]),
        "http1-events-woken": client_script([(newer + ping, APPEND_LOG), ping]),
        "http1-events-woken-at-arrival": client_script([newer, (ping, APPEND_LOG | AT_ARRIVAL)]),
        "http1-events-woken-read-slowly": client_script([(newer + newer, APPEND_LOG), (ping, APPEND_LOG)], output_read=1),
        "http1-events-wait-then-leave": client_script([newer, newer[:12]]),
        "http1-events-at-once": client_script([http1(b"GET", b"/events?after=0") + http1(b"GET", b"/events?after=99999999")]),
        "http1-events-bad-query": client_script([http1(b"GET", b"/events?after=x&wait=5") + ping,
                                                 http1(b"GET", b"/events?wait=26")]),
        "http1-events-wait-make-room": client_script([(newer + ping, MAKE_ROOM), ping]),
        "http1-events-woken-then-room": client_script([newer, (ping, APPEND_LOG | MAKE_ROOM | AT_ARRIVAL)]),
        "http1-reusable-make-room": client_script([(ping, MAKE_ROOM), ping]),
        "http1-half-sent-make-room": client_script([(ping[:20], MAKE_ROOM), ping[20:]]),
    }


def h2_client():
    """An HTTP/2 client whose header fields keep their text, so that the mark in a path
    reaches the harness as written."""
    connection = h2.connection.H2Connection(h2.config.H2Configuration(client_side=True))
    connection.initiate_connection()
    connection.encoder.encode = functools.partial(connection.encoder.encode, huffman=False)
    return connection


def h2_fields(method, path):
    return [(":method", method), (":path", path), (":scheme", "http"), (":authority", HOST.decode())]


def h2_waits(client, paths):
    """Opens a stream for each path, then one for a ping; what the client sends for them."""
    for stream, path in enumerate(paths + ["/ping"]):
        client.send_headers(1 + 2 * stream, h2_fields("GET", path), end_stream=True)
    return client.data_to_send()


def http2_waiting_seeds():
    """Requests that wait for the log over HTTP/2, on several streams: woken, reset before and
    after a wake-up, ended by a GOAWAY or the client's end, closed to make room; and room made
    with a connection between requests."""
    seeds = {}
    client = h2_client()
    waits = h2_waits(client, [WAIT_FOR_NEWER] * 3)
    client.reset_stream(3)
    seeds["http2-events-reset-then-woken"] = client_script([waits, (client.data_to_send(), APPEND_LOG)])
    client = h2_client()
    waits = h2_waits(client, [WAIT_FOR_NEWER] * 3)
    client.reset_stream(1)
    seeds["http2-events-reset-woken-at-arrival"] = client_script([waits, (client.data_to_send(), APPEND_LOG | AT_ARRIVAL)])
    client = h2_client()
    waits = h2_waits(client, ["/events?wait=5"] * 3)
    client.reset_stream(3)
    reset = client.data_to_send()
    client.close_connection()
    seeds["http2-events-from-start-reset-goaway"] = client_script([waits, reset, client.data_to_send()])
    client = h2_client()
    waits = h2_waits(client, [WAIT_FOR_NEWER] * 2)
    client.close_connection()
    seeds["http2-events-goaway"] = client_script([waits, client.data_to_send()])
    client = h2_client()
    waits = h2_waits(client, [WAIT_FOR_NEWER, "/events?after=0&wait=25", WAIT_FOR_NEWER])
    client.send_headers(9, h2_fields("GET", WAIT_FOR_NEWER), end_stream=True)
    seeds["http2-events-woken-twice"] = client_script([(waits, APPEND_LOG), (client.data_to_send(), APPEND_LOG)])
    client = h2_client()
    waits = h2_waits(client, [WAIT_FOR_NEWER] * 4)
    seeds["http2-events-woken-read-slowly"] = client_script([(waits, APPEND_LOG)], output_read=1)
    client = h2_client()
    waits = h2_waits(client, [WAIT_FOR_NEWER] * 2)
    client.send_headers(7, h2_fields("GET", "/ping"), end_stream=True)
    seeds["http2-events-make-room"] = client_script([(waits, MAKE_ROOM), client.data_to_send()])
    client = h2_client()
    waits = h2_waits(client, [WAIT_FOR_NEWER] * 2)
    client.send_headers(7, h2_fields("GET", "/ping"), end_stream=True)
    seeds["http2-events-woken-then-room"] = client_script([waits, (client.data_to_send(), APPEND_LOG | MAKE_ROOM | AT_ARRIVAL)])
    client = h2_client()
    ping = h2_waits(client, [])
    client.send_headers(3, h2_fields("GET", "/ping"), end_stream=True)
    seeds["http2-reusable-make-room"] = client_script([(ping, MAKE_ROOM), client.data_to_send()])
    return seeds


def captured_stderr_seeds():
    limit = 65536
    xs = lambda n: b"x" * n
    cases = {
        "crlf": [[(b"a\r\nb\r\n", 1)]],
        "cr-cr-lf": [[(b"a\r\r\n", 1)]],
        "cr-inside": [[(b"a\rb\n", 1)]],
        "lone-lf": [[(b"\n", 1)]],
        "no-final-lf": [[(b"a\nb", 1)]],
        "final-lf": [[(b"a\n", 1)]],
        "line-20000": [[(xs(8192), 2), (xs(20000 - 16384) + b"\n", 1)]],
        "invalid-third-line": [[(b"one\ntwo\nth\xffree\nfour\n", 1)]],
        "split-character": [[(b"caf\xc3", 1), (b"\xa9\n", 1)]],
        "split-lines": [[(b"ab", 1), (b"c\nd", 1), (b"e\n", 1)]],
        "read-error": [[(b"a\nb", 1)], True],
        "at-bound-crlf": [[(xs(8192), 8), (b"\r\n", 1)]],
        "over-bound": [[(xs(8192), 8), (xs(10) + b"\n", 1)]],
        "cut-between-characters": [[(xs(8191), 8), (xs(7) + b"\xc3\xa9yz\n", 1)]],
        "no-line-feeds": [[(xs(8192), 16), (xs(5), 1)]],
        "cr-at-bound-then-lf": [[(xs(8192), 8), (b"\r", 1), (b"\nz\n", 1)]],
        "cr-at-bound-then-text": [[(xs(8192), 8), (b"\r", 1), (b"y\n", 1)]],
        "many-lines": [[(b"line\n" * 30, 5)]],
        "four-byte-characters": [[(b"\xf0\x9f\x98\x80 \xe2\x82\xac \xc3\xa9\n" * 3, 1)]],
        "overlong-encoding": [[(b"ok\n\xc0\xafbad\n", 1)]],
        "surrogate": [[(b"ok\n\xed\xa0\x80\n", 1)]],
    }
    return {name: stderr_input(*case) for name, case in cases.items()}


def command_line_seeds():
    arguments = [b"", b"plain", b"with space", b"tab\there", b"  leading and trailing  ", b'quote"inside', b'"', b'""',
                 b"back\\slash", b"trailing\\", b"trailing space\\", b"two trailing\\\\", b'\\"', b'a\\\\"b c',
                 b'ends in quote \\"', "caf\u00e9 \u20ac".encode(), b"commands;look;alike:here", b"-x", b"two words"]
    seeds = {f"argument-{i:02}": command_line_input(b"C:\\a b\\p.exe", [argument]) for i, argument in enumerate(arguments)}
    seeds["two-arguments"] = command_line_input(b"C:\\a b\\p.exe", [b"-x", b"two words"])
    seeds["powershell"] = command_line_input(b"C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe",
                                             [b"-NoProfile", b"-NonInteractive", b"-Command", b'Get-NetAdapter | Where-Object { $_.InterfaceDescription -like "*Wintun*" }'])
    seeds["program-trailing-backslash"] = command_line_input(b"C:\\dir\\", [b"a\\", b"\\\\\""])
    seeds["no-arguments"] = command_line_input(b"p", [])
    return seeds


def main():
    writers = {"start_body": start_body_seeds, "http1_codec": http1_seeds, "http2_codec": http2_seeds,
               "connection": connection_seeds,
               "captured_stderr": captured_stderr_seeds, "command_line": command_line_seeds}
    for target in sys.argv[1:] or writers:
        folder = os.path.join(CORPUS, target)
        os.makedirs(folder, exist_ok=True)
        for name, data in writers[target]().items():
            with open(os.path.join(folder, name), "wb") as seed:
                seed.write(data)


if __name__ == "__main__":
    main()
