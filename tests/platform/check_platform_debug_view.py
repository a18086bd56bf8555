#!/usr/bin/env python3
"""Compares the whole platform as a debugger sees it (zumo_dump --platform: every target of the
debug map, every field of its features, register groups, registers with their values, memory
spaces and blocks, parameters with their values) with platform_debug_view.expected.

Usage: check_platform_debug_view.py ZUMO_DUMP EXPECTED [--reset] [--write]

--reset lists the platform after init and reset instead of right after configure.

The terminals' listening messages, the port each terminal found free, the real-time clock's count
and the host's bytes in the Ethernet controller's default address are left out: they depend on
what else runs on the host, on the time of day and on the host's network interface. --write replaces EXPECTED with this build's listing. Exit status 1
with a unified diff on any difference.
"""

import difflib
import re
import subprocess
import sys

HOST_VALUES = [
    (re.compile(r'^(    register \d+ "Port" .* "Telnet TCP Port Number" = )0x[0-9a-f]+$'), r"\1<port>"),
    (re.compile(r'^(    register \d+ "RTCDR" .* "Data Register" = )0x[0-9a-f]+$'), r"\1<clock>"),
    # The Ethernet controller's default address ends in the last two bytes of the host's own.
    (re.compile(r'^(  parameter 0x[0-9a-f]+ "mac_address" .* default 0 "(?:[0-9a-f]{2}:){4})[0-9a-f]{2}:[0-9a-f]{2}'
                r'(" "Host/model MAC address" = "(?:[0-9a-f]{2}:){4})[0-9a-f]{2}:[0-9a-f]{2}"$'), r'\1<host>\2<host>"'),
]


def listing(dump, reset):
    run = subprocess.run([dump, "--platform"] + (["--reset"] if reset else []), stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600,
                         check=False)
    if run.returncode != 0:
        sys.exit("zumo_dump --platform failed (%d): %s" % (run.returncode, run.stderr.decode(errors="replace")))
    lines = []
    for line in run.stdout.decode("utf-8", errors="replace").splitlines():
        if re.match(r"^terminal_\d+: Listening for serial connection on port \d+$", line):
            continue
        for pattern, mask in HOST_VALUES:
            line = pattern.sub(mask, line)
        lines.append(line)
    return lines


def main(argv):
    options = argv[3:]
    if len(argv) < 3 or any(o not in ("--reset", "--write") for o in options) or len(set(options)) != len(options):
        sys.exit(__doc__)
    actual = listing(argv[1], "--reset" in options)
    if "--write" in options:
        with open(argv[2], "w", encoding="utf-8") as out:
            out.write("\n".join(actual) + "\n")
        return 0
    with open(argv[2], encoding="utf-8") as f:
        expected = f.read().splitlines()
    if len(actual) < 1000 or not actual[0].startswith("target "):
        print("the listing is too short to be the platform's: %d lines" % len(actual))
        return 1
    if actual != expected:
        sys.stdout.writelines(line + "\n" for line in difflib.unified_diff(expected, actual, "expected", "actual",
                                                                          lineterm=""))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
