#!/usr/bin/env python3
"""The simulator's settings held to the command line's rule: a value in an environment variable,
or a parameter value or file, that the simulator cannot take ends the run before it begins with
exit code 1 and a message naming the setting and the value; good values run as before.

The table covers every environment variable the simulator's sources read as a setting: a
variable found in the sources and in no row (nor among those whose every text is taken, or the
host's own) fails the test, and so does one the simulator's settings list leaves out.

Usage: environment_settings_test.py SIMULATOR SOURCE_ROOT"""

import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from program_bound import left  # noqa: E402

sim, root = sys.argv[1], sys.argv[2]
tmp = tempfile.mkdtemp()
halt = os.path.join(tmp, "halt.txt")
with open(halt, "w") as f:
    f.write("core 0\nhalt\n")
fails = []

# Refused values: (variable, value, text the error must hold).
REFUSED = [
    ("KELTRA_BUS_SLAVE_UNALIGNED", "percent_aligned_1KiB=abc", "expected percent_aligned_host_page=N"),
    ("KELTRA_BUS_SLAVE_UNALIGNED", "percent_aligned_host_page=70,percent_aligned_1KiB=40",
     "the percentages add up to more than 100"),
    ("KELTRA_SMSC_INTERFACE", "bogus", "expected none, vep or pipe:[HOST:]PORT"),
    ("KELTRA_SMSC_INTERFACE", "pipe", "a pipe needs its port"),
    ("KELTRA_SMSC_INTERFACE", "pipe:127.0.0.1:99999", "the pipe's port 99999 is not a number from 1024 to 65535"),
    ("KELTRA_SMSC_INTERFACE", "pipe:1023", "the pipe's port 1023"),
    ("KELTRA_SMSC_INTERFACE", "pipe:no-such-host.invalid:5000", "the pipe's host no-such-host.invalid does not resolve"),
    ("OBJECT_LOADER_PARAMETERS_ELF", "loadDWARFDebugInfo=0:bogus", "unknown loader parameter 'bogus'"),
    ("OBJECT_LOADER_PARAMETERS_ELF", "useVirtualAddresses=9", "value must be 0, 1, 2 or 3"),
    ("OBJECT_LOADER_PARAMETERS_Elf", "loadDWARFDebugInfo=0", "no loader reads it"),
    ("OBJECT_LOADER_PARAMETERS", "chunks=1", "unknown loader parameter 'chunks'"),
    ("OBJECT_LOADER_VERBOSE", "loud", "expected a whole number"),
    ("KY_HOB_STOP_PERIOD", "abc", "expected a whole number from 0 to 2147483647"),
    ("KY_HOB_STOP_PERIOD", "-5", "expected a whole number from 0"),
    ("KY_HOB_DEPRECATION_WARNINGS", "no", "expected a whole number"),
    ("KY_HOB_VERBOSITY_LEVEL", "high", "expected a whole number"),
    ("KY_HOB_ASYNC_REPORT_MAX_SIZE", "4k", "expected a whole number"),
    ("HOB_EVS_VERBOSE", "all", "expected a whole number"),
    ("KELTRA_LOGPARAMS_FILE", os.path.join(tmp, "absent", "params.log"), "the file cannot be written: No such file"),
    # An absolute path is reported as given, not behind the simulator's own folder.
    ("KELTRA_SINGLETON_REGISTRY", os.path.join(tmp, "absent.so"), "the singleton-registry library cannot be loaded: " +
     os.path.join(tmp, "absent.so") + ": cannot open shared object file: No such file or directory\n"),
    ("KELTRA_USE_SINGLETON_REGISTRY", "perhaps", "expected 1 or 0, true or false"),
    ("KY_TRACE_BYPASS", "on", "expected a whole number"),
    ("KY_TRACE_BYPASS_FORMAT", "-1", "expected a whole number from 0"),
    ("KELTRA_SHOW_HIDDEN_TRACE_SOURCES", "yes", "expected a whole number"),
    ("KY_REENTRANCY_SUPPORT", "env", "expected one of on, off, cacheglobal"),
    ("KELTRA_PVCACHE_VERBOSE", "+1", "expected a whole number from 0"),
    ("KELTRA_ENABLE_TIMER_LOCAL_TIME", "2", "expected 1 or 0"),
    ("KELTRA_DETERMINISM_CHECKS", "2", "expected 1 or 0"),
    ("KELTRA_DETERMINISM", "enabled", "expected 1 or 0"),
    ("KELTRA_DISABLE_VERSIONCHECK", "sure", "expected 1 or 0"),
    ("KT_UART_DC4_INSPECT", "x", "expected 1 or 0"),
    ("KELTRA_FASTRAM", os.path.join(tmp, "absent.cfg"), "absent.cfg"),
    ("QELCTMODEL_VERSION", "eleven", "environment variable QELCTMODEL_VERSION='eleven': expected a version"),
    ("QELCTMODEL_VERSION", "11.28.23x", "expected a version MAJOR.MINOR.PATCH"),
    ("QELCTMODEL_FAULT", "crash", "environment variable QELCTMODEL_FAULT='crash': expected one of"),
    ("QELCTMODEL_EXIT_DUMP", "dump.txt,0,zz", "environment variable QELCTMODEL_EXIT_DUMP='dump.txt,0,zz'"),
]
# Taken whatever their text (they only have to exist, or every text means something), or read
# for other programs: the test needs no row for them.
EVERY_TEXT = {"KELTRA_LOGPARAMS", "KY_ENABLE_PORT_DISCOVERY", "KY_TRACE_PLUGINS", "KELTRA_METADATA_AS_ATOMIC",
              "KY_HOB_DISABLE_BANNER", "KY_HOB_DISABLE_NON_DEFAULT_SYSC_ACTIONS", "KY_HOB_DISABLE_IDLE",
              "KY_HOB_ENABLE_ASYNC_REPORT", "KELTRA_SMSC_DUMP", "KELTRA_USERNET_DUMP"}
# The simulator's own marker for other modules, not a setting.
INTERNAL = {"KY_SINGLETON_REGISTRY_"}
# Values of the command line and of files that the same rule refuses.
REFUSED_OPTIONS = [
    (["-C", "bp.ku101_uart0.baud_rate=-1"], "value -1 of parameter 'baud_rate' does not fit its 32-bit member"),
    (["-C", "bp.virtio_net.mac_address=zz:zz"], 'mac_address "zz:zz" is not a unicast address'),
    (["-C", "bp.smsc_91c111.enabled=1", "-C", "bp.smsc_91c111.mac_address=zz:zz"],
     'Dorn_Kestr_Plxv8R.bp.smsc_91c111: mac_address "zz:zz" is not a MAC address'),
    (["-C", "bp.terminal_0.start_port=70000"],
     "value 70000 of parameter 'bp.terminal_0.start_port' is out of range [0, 65535]"),
    (["-C", "bp.terminal_0.listen_address=999.1.1.1"],
     "Dorn_Kestr_Plxv8R.bp.terminal_0: listen_address '999.1.1.1' is not an IPv4 address"),
]
# Good values, all in one run that must end as usual.
GOOD = {
    "KELTRA_BUS_SLAVE_UNALIGNED": "percent_aligned_1KiB=30",
    "KELTRA_SMSC_INTERFACE": "none",
    "KY_HOB_STOP_PERIOD": "5",
    "OBJECT_LOADER_PARAMETERS_ELF": "loadDWARFDebugInfo=0",
    "OBJECT_LOADER_PARAMETERS_S_Record": "newSectionOnS0=1",
    "KELTRA_DETERMINISM_CHECKS": "0",
    "KY_REENTRANCY_SUPPORT": "on",
    "KELTRA_PVCACHE_VERBOSE": "0",
    "QELCTMODEL_VERSION": "11.28.23",
    "KELTRA_LOGPARAMS_FILE": os.path.join(tmp, "params.log"),
    "KT_UART_DC4_INSPECT": "off",
    "HOB_EVS_VERBOSE": "0",
}
BASE = ["-C", "cluster0.script_file=" + halt, "-C", "bp.vis.disable_visualisation=1"] + \
       [a for n in range(4) for a in ("-C", "bp.terminal_%d.start_port=5940" % n)]


def run(env_changes, args):
    env = dict(os.environ)
    for name in list(env):
        if name.startswith(("KELTRA_", "KY_", "KT_", "HOB_", "OBJECT_LOADER", "QELCTMODEL_")):
            del env[name]
    env.update(env_changes)
    env["SC_COPYRIGHT_MESSAGE"] = "DISABLE"
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    p = subprocess.run([sim] + BASE + args, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       timeout=left(), cwd=tmp)
    return p.returncode, p.stdout.decode(errors="replace")


for name, value, reason in REFUSED:
    code, out = run({name: value}, [])
    if code != 1 or reason not in out or "Simulation stopped by user" in out:
        fails.append("%s=%r: exit %d (want 1 before the run), want %r in:\n%s" % (name, value, code, reason, out))
    elif value not in out:
        fails.append("%s=%r: the message does not name the value:\n%s" % (name, value, out))
for args, reason in REFUSED_OPTIONS:
    code, out = run({}, args)
    if code != 1 or reason not in out:
        fails.append("%s: exit %d (want 1), want %r in:\n%s" % (" ".join(args), code, reason, out))
code, out = run(GOOD, [])
if code != 0 or "ERROR" in out or "Error" in out:
    fails.append("good values: exit %d (want 0):\n%s" % (code, out))

# Every variable the simulator's sources name is in the simulator's settings list and, unless
# its every text is taken, has a row here.
layers = ["framework", "fp", "loaders", "trace", "debug", "bus", "outside", "gen", "peripherals", "cache", "plugins"]
literal = re.compile(r'"((?:KELTRA|KY|KT|HOB|OBJECT_LOADER|QELCTMODEL)_[A-Z0-9_]*)"')
named = set()
for layer in layers:
    for folder, _, files in os.walk(os.path.join(root, layer)):
        for file in files:
            if file.endswith((".cpp", ".h")):
                with open(os.path.join(folder, file), errors="replace") as f:
                    named.update(literal.findall(f.read()))
named -= INTERNAL
with open(os.path.join(root, "gen/platform/environment_check.cpp")) as f:
    listed = set(re.findall(r'\{"([A-Z0-9_]+\*?)",', f.read()))
covered = {name for name, _, _ in REFUSED} | EVERY_TEXT
for name in sorted(named):
    if name not in listed and not (name.startswith("OBJECT_LOADER_PARAMETERS_") and "OBJECT_LOADER_PARAMETERS_*" in listed):
        fails.append("%s is read by the sources but missing from gen/platform/environment_check.cpp" % name)
    if name not in covered and not name.startswith("OBJECT_LOADER_PARAMETERS"):
        fails.append("%s has no row in this test" % name)

for f in fails:
    print("FAIL: " + f)
subprocess.run(["rm", "-rf", tmp])
sys.exit(1 if fails else 0)
