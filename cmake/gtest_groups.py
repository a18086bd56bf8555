#!/usr/bin/env python3
"""Writes the ctest entries of one GoogleTest program, run by ctest before the tests start.

  gtest_groups.py PROGRAM LABEL WORKING_DIR OUTPUT.cmake BUILD_DIR

BUILD_DIR is where the compiler ran: the file names the program lists are relative to it when
the compiler cache rewrote them.

Under the sanitizers every process costs start-up and a leak check at its end, so the tests of a
suite run together in one process, one ctest entry per suite named after it. A test that runs
the SystemC kernel cannot share its process (the kernel cannot be restarted within one): every
test defined in a source file that starts or elaborates the kernel, itself or through a header
of the tests' own, is an entry of its own named SUITE.TEST, as before. So is every test of a file
that says KT_OWN_PROCESS in a comment, with the reason: tests of state that lives as long as the
process (an environment variable read once, a library loaded once).
"""
import json
import os
import re
import subprocess
import sys
import tempfile

# What starts or elaborates the kernel. A file that only builds modules can share its process.
KERNEL = re.compile(r"\bsc_(start|elab_and_sim|pause|stop)\s*\(|\bKT_OWN_PROCESS\b")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def runs_kernel(path, seen):
    """True when the file, or a header it includes from beside it or the tests' tree, runs the
    kernel."""
    if path in seen:
        return False
    seen.add(path)
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
    except OSError:
        # A file that cannot be read cannot be judged: its tests run alone.
        return True
    if KERNEL.search(text):
        return True
    here = os.path.dirname(path)
    for name in INCLUDE.findall(text):
        for candidate in (os.path.join(here, name), os.path.join(tests_root(path), name)):
            if os.path.isfile(candidate) and "/tests/" in candidate.replace(os.sep, "/"):
                if runs_kernel(os.path.normpath(candidate), seen):
                    return True
                break
    return False


def tests_root(path):
    parts = os.path.normpath(path).split(os.sep)
    if "tests" in parts:
        i = len(parts) - 1 - parts[::-1].index("tests")
        return os.sep.join(parts[:i])
    return os.path.dirname(path)


def quote(text):
    """A CMake bracket argument that holds any text."""
    n = 0
    while "]" + "=" * n + "]" in text:
        n += 1
    return "[" + "=" * n + "[" + text + "]" + "=" * n + "]"


def main():
    program, label, workdir, output, build_dir = sys.argv[1:6]
    with tempfile.TemporaryDirectory() as scratch:
        listing = os.path.join(scratch, "tests.json")
        run = subprocess.run([program, "--gtest_list_tests", "--gtest_output=json:" + listing],
                             cwd=workdir, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             timeout=120)
        if run.returncode != 0 or not os.path.isfile(listing):
            sys.stderr.write("%s could not list its tests (exit code %d):\n%s\n" %
                             (program, run.returncode, run.stdout.decode(errors="replace")))
            return 1
        with open(listing, encoding="utf-8") as f:
            suites = json.load(f).get("testsuites", [])

    verdicts = {}
    lines = []

    def add(name, gtest_filter, disabled=False):
        # One bracket argument for the whole option: brackets inside an argument stay literal.
        lines.append("add_test(%s %s %s)" %
                     (quote(name), quote(program), quote("--gtest_filter=" + gtest_filter)))
        props = "LABELS %s WORKING_DIRECTORY %s" % (quote(label), quote(workdir))
        if disabled:
            props += " DISABLED TRUE"
        lines.append("set_tests_properties(%s PROPERTIES %s)" % (quote(name), props))

    for suite in suites:
        sname = suite["name"]
        shared, alone = [], []
        for test in suite.get("testsuite", []):
            source = test.get("file", "")
            if source not in verdicts:
                path = os.path.normpath(os.path.join(build_dir, source))
                verdicts[source] = runs_kernel(path, set()) if source else True
            (alone if verdicts[source] else shared).append(test["name"])
        for tname in alone:
            disabled = sname.startswith("DISABLED_") or tname.startswith("DISABLED_")
            add("%s.%s" % (sname, tname), "%s.%s" % (sname, tname), disabled)
        live = [t for t in shared if not t.startswith("DISABLED_")]
        if live and not sname.startswith("DISABLED_"):
            # With tests that run alone in the suite, the others are named one by one.
            add(sname, sname + ".*" if not alone else ":".join("%s.%s" % (sname, t) for t in live))

    text = "\n".join(lines) + "\n"
    tmp = output + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, output)
    return 0


if __name__ == "__main__":
    sys.exit(main())
