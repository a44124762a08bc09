#!/usr/bin/env python3
"""The Windows Installer package under Wine's msiexec and SCM, in a prefix of the test's own:
install, the service's configuration and answer, the shipped file, an upgrade in place, a
refused downgrade, the failure actions in the package, and an uninstall that leaves nothing."""

import argparse
import hashlib
import os
import re
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "service"))
import http_client  # noqa: E402
from wine_service import SERVICE, SERVICE_RUNNING, WinePrefix, windows_path  # noqa: E402

OPTIONS = None
PREFIX = None

INSTALL_FOLDER = ("Program Files", "Tovra")
INSTALLED_BINARY = "C:\\Program Files\\Tovra\\helper.exe"
UNINSTALL_KEY = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
PRODUCT_NAME = "Tovra Helper"
DEMO_IMAGE = "managed_demo.exe"
SERVICE_WIN32_OWN_PROCESS = 0x10
SERVICE_AUTO_START = 2
SERVICE_ERROR_NORMAL = 1
ERROR_SERVICE_DOES_NOT_EXIST = 1060
SC_ACTION_RESTART = "1"
SERVICE_CONFIG_FAILURE_ACTIONS_FLAG = "4"


def installed_file(*name):
    return PREFIX.drive_c(*INSTALL_FOLDER, *name)


def msiexec(action, package):
    """msiexec's exit code and how long it took, in seconds."""
    started = time.monotonic()
    done = PREFIX.wine("msiexec", action, windows_path(package), "/qn", check=False, timeout=300)
    return done.returncode, time.monotonic() - started


def product_entries():
    """The Programs and Features entries of the product, as (key, DisplayVersion)."""
    done = PREFIX.wine("reg", "query", UNINSTALL_KEY, "/s", check=False)
    keys, values = {}, None
    for line in done.stdout.splitlines():
        if line.startswith("HKEY_"):
            values = keys.setdefault(line, {})
        elif values is not None and (value := re.match(r"^[ \t]+(\w+)[ \t]+REG_\w+[ \t]*(.*?)[ \t]*$", line)):
            values[value[1]] = value[2]
    return [(key, values.get("DisplayVersion")) for key, values in keys.items()
            if values.get("DisplayName") == PRODUCT_NAME]


def file_digest(path):
    with open(path, "rb") as file:
        return hashlib.sha256(file.read()).hexdigest().encode()


def section_names(path):
    done = subprocess.run(["x86_64-w64-mingw32-objdump", "-h", path], capture_output=True, text=True, check=True)
    return set(re.findall(r"^\s*\d+\s+(\S+)", done.stdout, re.MULTILINE))


def package_table(package, table):
    """The rows of one table of the package, as msiinfo exports them (after three header lines)."""
    done = subprocess.run(["msiinfo", "export", package, table], capture_output=True, text=True, check=True)
    return [line.split("\t") for line in done.stdout.splitlines()[3:]]


def verify_signature(path):
    return subprocess.run(["osslsigncode", "verify", "-CAfile", OPTIONS.signing_cert, "-in", path],
                          capture_output=True, text=True)


class Installer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        PREFIX.start_persistent()
        cls.addClassCleanup(PREFIX.end)

    def tearDown(self):
        PREFIX.probe("kill", DEMO_IMAGE)
        for package in (OPTIONS.newer_package, OPTIONS.package):
            if product_entries():
                msiexec("/x", package)

    def install(self, package):
        code, seconds = msiexec("/i", package)
        self.assertEqual(code, 0, f"msiexec /i {package}")
        print(f"\ninstalled {os.path.basename(package)} in {seconds:.2f} s", file=sys.stderr)

    def uninstall(self, package):
        code, seconds = msiexec("/x", package)
        self.assertEqual(code, 0, f"msiexec /x {package}")
        print(f"\nuninstalled {os.path.basename(package)} in {seconds:.2f} s", file=sys.stderr)

    def assert_answers(self, digest):
        reply = http_client.wait_for_ping()
        self.assertEqual((reply.status, reply.body), (200, digest))

    def assert_left_nothing(self):
        self.assertEqual(PREFIX.probe("status", SERVICE).get("error"), ERROR_SERVICE_DOES_NOT_EXIST)
        self.assertFalse(os.path.exists(installed_file()), "the install folder is left")
        self.assertEqual(product_entries(), [])
        http_client.wait_for_closed_port()

    def test_install_registers_and_starts_the_service_and_uninstall_leaves_nothing_but_its_program(self):
        self.install(OPTIONS.package)

        config = PREFIX.probe("config", SERVICE)
        self.assertEqual((config["type"], config["start"], config["error_control"]),
                         (SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL))
        self.assertEqual(config["account"], "LocalSystem")
        self.assertEqual(config["binary"].strip('"'), INSTALLED_BINARY)
        self.assertEqual(config["display_name"], "Tovra Helper Service")
        self.assertIn("127.0.0.1:47890", config["description"])
        self.assertEqual(PREFIX.wait_for_status(SERVICE_RUNNING)["state"], SERVICE_RUNNING)
        self.assertEqual([version for _, version in product_entries()], [OPTIONS.version])

        shipped = installed_file("helper.exe")
        self.assertFalse({name for name in section_names(shipped) if name.startswith(".debug")})
        self.assertIn(".gnu_debuglink", section_names(shipped))
        self.assertLess(os.path.getsize(shipped), os.path.getsize(OPTIONS.helper) / 4)
        version = PREFIX.probe("version", windows_path(shipped))
        self.assertEqual(version, {"file_version": OPTIONS.version + ".0", "CompanyName": "Tovra",
                                   "FileDescription": "Tovra Helper Service", "FileVersion": OPTIONS.version,
                                   "ProductName": "Tovra Helper", "ProductVersion": OPTIONS.version})

        self.assert_answers(file_digest(OPTIONS.demo))
        body = '{"path": "%s", "arg": "lines:before the uninstall;sleep:600000"}' % windows_path(
            OPTIONS.demo).replace("\\", "\\\\")
        self.assertEqual(http_client.request("POST", "/start", body).status, 200)
        http_client.wait_for_log_lines(["before the uninstall"])

        self.uninstall(OPTIONS.package)
        self.assert_left_nothing()
        self.assertEqual(PREFIX.probe("count", DEMO_IMAGE), {"count": 1})

    def test_with_the_port_taken_the_install_fails_and_leaves_nothing(self):
        # The service starts with the install, and the install waits for it: a service that
        # cannot open its port stops, and the install fails (error 1920) and rolls back.
        with http_client.port_holder():
            code, _ = msiexec("/i", OPTIONS.package)
            self.assertNotEqual(code, 0, "the package installed a service that cannot answer")
            self.assertEqual(PREFIX.probe("status", SERVICE).get("error"), ERROR_SERVICE_DOES_NOT_EXIST)
            self.assertFalse(os.path.exists(installed_file()), "the install folder is left")
            self.assertEqual(product_entries(), [])

    def test_a_newer_package_replaces_the_older_in_place_and_an_older_one_is_refused(self):
        self.install(OPTIONS.package)
        self.assert_answers(file_digest(OPTIONS.demo))

        self.install(OPTIONS.newer_package)
        self.assertEqual(PREFIX.wait_for_status(SERVICE_RUNNING)["state"], SERVICE_RUNNING)
        self.assert_answers(OPTIONS.newer_digest.encode())
        self.assertEqual([version for _, version in product_entries()], [OPTIONS.newer_version])
        self.assertEqual(PREFIX.probe("version", windows_path(installed_file("helper.exe")))["FileVersion"],
                         OPTIONS.newer_version)

        code, _ = msiexec("/i", OPTIONS.older_package)
        self.assertNotEqual(code, 0, "the older package installed over the newer")
        self.assertEqual([version for _, version in product_entries()], [OPTIONS.newer_version])
        self.assert_answers(OPTIONS.newer_digest.encode())

        self.uninstall(OPTIONS.newer_package)
        self.assert_left_nothing()

    def test_a_release_signs_the_package_and_the_helper_it_installs(self):
        self.install(OPTIONS.newer_package)
        for signed in (OPTIONS.newer_package, installed_file("helper.exe")):
            verified = verify_signature(signed)
            self.assertEqual(verified.returncode, 0, f"{signed}: {verified.stdout} {verified.stderr}")
        unsigned = verify_signature(OPTIONS.package)
        self.assertNotEqual(unsigned.returncode, 0, "a development package carries a signature")
        self.uninstall(OPTIONS.newer_package)

    def test_the_package_restarts_the_service_after_a_failure_within_a_day(self):
        failure_actions = package_table(OPTIONS.package, "MsiServiceConfigFailureActions")
        self.assertEqual(len(failure_actions), 1, failure_actions)
        _, name, event, reset_seconds, _, _, actions, delays, component = failure_actions[0]
        self.assertEqual((name, event, reset_seconds, component), (SERVICE, "5", "86400", "HelperService"))
        actions, delays = actions.split("[~]"), [int(delay) for delay in delays.split("[~]")]
        self.assertGreaterEqual(len(actions), 2)
        self.assertEqual(set(actions), {SC_ACTION_RESTART})
        self.assertEqual(len(delays), len(actions))
        self.assertTrue(all(1000 <= delay <= 60000 for delay in delays), delays)

        flags = package_table(OPTIONS.package, "MsiServiceConfig")
        self.assertEqual([row[1:] for row in flags],
                         [[SERVICE, "5", SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, "1", "HelperService"]])

        sequence = {row[0]: int(row[2]) for row in package_table(OPTIONS.package, "InstallExecuteSequence")}
        self.assertLess(sequence["InstallServices"], sequence["MsiConfigureServices"])
        self.assertLess(sequence["MsiConfigureServices"], sequence["StartServices"])


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    for option in ("--wine-run", "--prefix", "--probe", "--demo", "--package", "--version", "--helper",
                   "--newer-package", "--newer-version", "--newer-digest", "--older-package", "--signing-cert"):
        parser.add_argument(option, required=True)
    OPTIONS, rest = parser.parse_known_args()
    PREFIX = WinePrefix(OPTIONS.wine_run, OPTIONS.prefix, OPTIONS.probe)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
