#!/usr/bin/env python3
"""Checks what corvane_plugin.dll offers and what it takes, as objdump reads them: exactly
the one export a Flutter host calls; from flutter_windows.dll only functions of the engine's
public C interface; and no library beyond those every Windows system or host has.

usage: check_plugin_linkage.py OBJDUMP PLUGIN_DLL
"""
import re
import subprocess
import sys

EXPORTS = ["CorvanePluginCApiRegisterWithRegistrar"]

# The functions a plugin may call in the engine library's public C interface.
PUBLIC_ENGINE_FUNCTIONS = {
    "FlutterDesktopMessengerAddRef",
    "FlutterDesktopMessengerIsAvailable",
    "FlutterDesktopMessengerLock",
    "FlutterDesktopMessengerRelease",
    "FlutterDesktopMessengerSend",
    "FlutterDesktopMessengerSendResponse",
    "FlutterDesktopMessengerSendWithReply",
    "FlutterDesktopMessengerSetCallback",
    "FlutterDesktopMessengerUnlock",
    "FlutterDesktopPluginRegistrarGetMessenger",
    "FlutterDesktopPluginRegistrarGetView",
    "FlutterDesktopPluginRegistrarGetViewById",
    "FlutterDesktopPluginRegistrarRegisterTopLevelWindowProcDelegate",
    "FlutterDesktopPluginRegistrarSetDestructionHandler",
    "FlutterDesktopPluginRegistrarUnregisterTopLevelWindowProcDelegate",
    "FlutterDesktopRegistrarGetTextureRegistrar",
    "FlutterDesktopTextureRegistrarMarkExternalTextureFrameAvailable",
    "FlutterDesktopTextureRegistrarRegisterExternalTexture",
    "FlutterDesktopTextureRegistrarUnregisterExternalTexture",
    "FlutterDesktopViewGetHWND",
}

# The plugin must load beside a host that ships no compiler runtime libraries.
LIBRARIES = {"flutter_windows.dll", "kernel32.dll", "user32.dll", "msvcrt.dll"}


def exports(dump):
    table = dump.split("[Ordinal/Name Pointer] Table", 1)[1]
    names = []
    for line in table.splitlines()[1:]:
        match = re.match(r"\s+\[\s*\d+\]\s+(\S+)", line)
        if not match:
            break
        names.append(match.group(1))
    return names


def imports(dump):
    """Imported function names by library, the library in lower case."""
    by_library = {}
    library = None
    for line in dump.splitlines():
        match = re.match(r"\s+DLL Name: (\S+)", line)
        if match:
            library = match.group(1).lower()
            by_library[library] = []
        elif library and not line.strip():
            library = None
        elif library:
            entry = re.match(r"\s+[0-9a-f]+\s+\d+\s+(\S+)", line)
            if entry:
                by_library[library].append(entry.group(1))
    return by_library


def main():
    objdump, plugin = sys.argv[1:3]
    dump = subprocess.run([objdump, "-p", plugin], check=True, capture_output=True, text=True).stdout
    faults = []
    if exports(dump) != EXPORTS:
        faults.append(f"exports {exports(dump)}, expected {EXPORTS}")
    by_library = imports(dump)
    engine_imports = by_library.get("flutter_windows.dll", [])
    if not engine_imports:
        faults.append("imports nothing from flutter_windows.dll")
    foreign = sorted(set(engine_imports) - PUBLIC_ENGINE_FUNCTIONS)
    if foreign:
        faults.append(f"imports from flutter_windows.dll outside its public interface: {foreign}")
    unexpected = sorted(set(by_library) - LIBRARIES)
    if unexpected:
        faults.append(f"needs libraries a host may not have: {unexpected}")
    for fault in faults:
        print(f"{plugin}: {fault}", file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
