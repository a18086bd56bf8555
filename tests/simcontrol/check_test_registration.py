#!/usr/bin/env python3
"""The ctest entries made for a GoogleTest program (cmake/gtest_groups.py) against the program
itself: GoogleTest evaluates each entry's filter, so every test runs in exactly one entry, and
every test of a source that starts the SystemC kernel (found here by a plain text search of the
sources) has an entry of its own.

  check_test_registration.py GROUPS_SCRIPT PROGRAM SOURCE_DIR BUILD_DIR
"""
import os
import re
import subprocess
import sys
import tempfile


def listed(program, *args):
    out = subprocess.run([program, "--gtest_list_tests", *args], stdout=subprocess.PIPE,
                         check=True).stdout.decode()
    tests, suite = [], None
    for line in out.splitlines():
        if not line.strip():
            continue
        if not line.startswith(" "):
            suite = line.split()[0]
        else:
            tests.append(suite + line.split()[0])
    return tests


def main():
    script, program, source_dir, build_dir = sys.argv[1:5]
    fail = False
    with tempfile.TemporaryDirectory() as scratch:
        entries_file = os.path.join(scratch, "entries.cmake")
        subprocess.run([sys.executable, script, program, "simcontrol", scratch, entries_file,
                        build_dir], check=True)
        text = open(entries_file, encoding="utf-8").read()
    # The whole option is one bracket argument: add_test([[NAME]] [[PROGRAM]] [[--gtest_filter=F]]).
    entries = re.findall(r"add_test\(\[(=*)\[(.*?)\]\1\] \[(=*)\[.*?\]\3\] \[(=*)\[--gtest_filter=(.*?)\]\4\]\)",
                         text)
    entries = [(e[1], e[4]) for e in entries]
    if not entries:
        print("no entries written:\n" + text)
        return 1

    everything = [t for t in listed(program) if ".DISABLED_" not in t and not t.startswith("DISABLED_")]
    runs, sizes = {}, {}
    for name, gtest_filter in entries:
        # A list of whole names is read here; a filter with patterns is evaluated by GoogleTest.
        if re.search(r"[*?-]", gtest_filter):
            members = listed(program, "--gtest_filter=" + gtest_filter)
        else:
            members = [t for t in gtest_filter.split(":") if t in everything]
        sizes[name] = len(members)
        if not members:
            print("entry %s runs no test (filter %s)" % (name, gtest_filter))
            fail = True
        for test in members:
            runs.setdefault(test, []).append(name)
    for test in everything:
        if len(runs.get(test, [])) != 1:
            print("%s runs in %d entries: %s" % (test, len(runs.get(test, [])), runs.get(test)))
            fail = True
    for test in runs:
        if test not in everything:
            print("%s runs, but the program does not list it" % test)
            fail = True

    # The suites defined in sources that start the kernel, by a text search of the sources.
    kernel_suites = set()
    tests_dir = os.path.join(source_dir, "tests", "simcontrol")
    for name in os.listdir(tests_dir):
        if not name.endswith("_test.cpp"):
            continue
        source = open(os.path.join(tests_dir, name), encoding="utf-8", errors="replace").read()
        if "sc_start(" in source:
            kernel_suites.update(re.findall(r"^\s*TEST(?:_F|_P)?\(\s*(\w+)\s*,", source, re.M))
    if not kernel_suites:
        print("no source of the program starts the kernel: the check proves nothing")
        fail = True
    grouped = 0
    for test, names in runs.items():
        suite = test.split(".")[0]
        if suite in kernel_suites and sizes[names[0]] != 1:
            print("%s starts the kernel but shares entry %s with %d tests" %
                  (test, names[0], sizes[names[0]]))
            fail = True
        if sizes[names[0]] > 1:
            grouped += 1
    if grouped == 0:
        print("no entry runs more than one test")
        fail = True
    print("%d tests in %d entries" % (len(everything), len(entries)))
    return 1 if fail else 0


if __name__ == "__main__":
    sys.exit(main())
