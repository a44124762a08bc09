"""A Wine prefix of a test's own, with a persistent server so that its services stay up, and
the service probe run in it."""

import os
import subprocess
import time

SERVICE = "TovraHelperService"
SERVICE_STOPPED = 1
SERVICE_RUNNING = 4
QUIET = {"stdin": subprocess.DEVNULL, "stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}


def windows_path(path):
    """The Linux path as a Windows program under Wine sees it."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class WinePrefix:
    def __init__(self, wine_run, prefix, probe):
        self.wine_run = wine_run
        self.prefix = os.path.abspath(prefix)
        self.probe_exe = probe

    def environment(self):
        return dict(os.environ, WINEPREFIX=self.prefix, WINEDEBUG="-all")

    def drive_c(self, *parts):
        return os.path.join(self.prefix, "drive_c", *parts)

    def wine(self, *args, check=True, timeout=120):
        # Bytes decoded here, so that line ends reach the test as the program wrote them.
        done = subprocess.run([self.wine_run, self.prefix, *args], capture_output=True, timeout=timeout)
        done.stdout = done.stdout.decode(errors="replace")
        done.stderr = done.stderr.decode(errors="replace")
        if check and done.returncode != 0:
            raise AssertionError(f"{args} failed ({done.returncode}): {done.stdout} {done.stderr}")
        return done

    def probe(self, *args):
        """The probe's key=value pairs as a dict, with ints where they are numbers. A line is
        either pairs apart by spaces or one text pair whose value may hold spaces."""
        done = self.wine(self.probe_exe, *args, check=False)
        pairs = {}
        for line in done.stdout.splitlines():
            tokens = line.split()
            items = tokens if all("=" in token for token in tokens) else [line]
            for item in items:
                key, value = item.split("=", 1)
                pairs[key] = int(value) if value.isdigit() else value
        return pairs

    def wineserver(self, *args):
        subprocess.run(["wineserver", *args], env=self.environment(), check=False, timeout=120, **QUIET)

    def start_persistent(self):
        """A prefix whose server ends takes its services with it, so the server started here
        stays until end(). The server and the prefix's own processes (the SCM among them) keep
        the standard streams of whoever started them: they get none of the test's pipes."""
        # The first run makes the prefix if need be and waits for its server to end.
        subprocess.run([self.wine_run, self.prefix, "cmd", "/c", "exit"], check=True, timeout=300, **QUIET)
        self.wineserver("-k")
        self.wineserver("-p")
        subprocess.run([self.wine_run, self.prefix, "cmd", "/c", "exit"], check=True, timeout=300, **QUIET)

    def end(self):
        self.wineserver("-k")

    def wait_for_status(self, state, deadline_seconds=60):
        deadline = time.monotonic() + deadline_seconds
        while True:
            status = self.probe("status", SERVICE)
            if status.get("state") == state or time.monotonic() > deadline:
                return status
            time.sleep(0.1)
