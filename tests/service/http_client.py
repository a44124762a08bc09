"""The control API from the outside, through curl: HTTP/1.1 or HTTP/2 by prior knowledge."""

import contextlib
import socket
import subprocess
import tempfile
import time

HOST, PORT = "127.0.0.1", 47890
ADDRESS = f"{HOST}:{PORT}"
CONNECT_FAILED = 7  # curl's exit code when nothing accepts the connection


class Reply:
    def __init__(self, status, version, body):
        self.status = status
        self.version = version
        self.body = body


def request(method, path, body=None, http2=False, timeout=30):
    """The reply, or None when the connection could not be made."""
    with tempfile.NamedTemporaryFile() as out:
        command = ["curl", "-sS", "--max-time", str(timeout), "-X", method, "-o", out.name,
                   "-w", "%{http_code} %{http_version}",
                   "--http2-prior-knowledge" if http2 else "--http1.1"]
        if body is not None:
            command += ["-H", "Content-Type: application/json", "--data-binary", body]
        command.append(f"http://{ADDRESS}{path}")
        done = subprocess.run(command, capture_output=True, text=True)
        if done.returncode == CONNECT_FAILED:
            return None
        if done.returncode != 0:
            raise AssertionError(f"curl {method} {path} failed ({done.returncode}): {done.stderr}")
        status, version = done.stdout.split()
        return Reply(int(status), version, out.read())


def wait_for_ping(deadline_seconds=60):
    """The first answered ping; the listener opens a moment after the host has started."""
    deadline = time.monotonic() + deadline_seconds
    while time.monotonic() < deadline:
        reply = request("GET", "/ping")
        if reply is not None:
            return reply
        time.sleep(0.05)
    raise AssertionError(f"nothing answered on {ADDRESS} within {deadline_seconds} s")


def wait_for_closed_port(deadline_seconds=30):
    deadline = time.monotonic() + deadline_seconds
    while time.monotonic() < deadline:
        if request("GET", "/ping", timeout=5) is None:
            return
        time.sleep(0.05)
    raise AssertionError(f"{ADDRESS} still answers")


def log_entries(log):
    """Every entry ends with a line feed and the entries are joined with one more."""
    return [entry.removesuffix("\n") for entry in log.split("\n\n")] if log else []


def wait_for_log_lines(lines, deadline_seconds=30):
    """The log's entries once every one of `lines` is among them."""
    deadline = time.monotonic() + deadline_seconds
    while True:
        entries = log_entries(request("GET", "/logs").body.decode())
        if all(line in entries for line in lines):
            return entries
        if time.monotonic() > deadline:
            raise AssertionError(f"log lines {lines} missing from {entries}")
        time.sleep(0.05)


@contextlib.contextmanager
def port_holder():
    """Keeps the helper's port taken by a listener of the test's own."""
    with socket.socket() as holder:
        # SO_REUSEADDR only steps over connections of earlier tests left in TIME_WAIT; a
        # listening socket still keeps every other listener off the port.
        holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        holder.bind((HOST, PORT))
        holder.listen()
        yield
