#!/usr/bin/env python3
"""Compares the whole platform as a debugger sees it (zumo_dump --platform: every target of the
debug map, every field of its features, register groups, registers with their values, memory
spaces and blocks, parameters with their values) with platform_debug_view.expected.

Usage: check_platform_debug_view.py ZUMO_DUMP EXPECTED [--write]

The terminals' listening messages and the port each terminal found free are left out: they depend
on what else runs on the host. --write replaces EXPECTED with this build's listing. Exit status 1
with a unified diff on any difference.
"""

import difflib
import re
import subprocess
import sys

PORT = re.compile(r'^(    register \d+ "Port" .* "Telnet TCP Port Number" = )0x[0-9a-f]+$')


def listing(dump):
    run = subprocess.run([dump, "--platform"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600,
                         check=False)
    if run.returncode != 0:
        sys.exit("zumo_dump --platform failed (%d): %s" % (run.returncode, run.stderr.decode(errors="replace")))
    lines = []
    for line in run.stdout.decode("utf-8", errors="replace").splitlines():
        if re.match(r"^terminal_\d+: Listening for serial connection on port \d+$", line):
            continue
        lines.append(PORT.sub(r"\1<port>", line))
    return lines


def main(argv):
    if len(argv) not in (3, 4) or (len(argv) == 4 and argv[3] != "--write"):
        sys.exit(__doc__)
    actual = listing(argv[1])
    if len(argv) == 4:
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
