#!/usr/bin/env python3
"""Every simulator command line of the user documentation (README.md and docs/*.md, whichever
exist) run as the documentation shows it: each code block's lines that start the simulator
(./run.sh with arguments, Dorn_Kestr_Plxv8R, a block of -C options) run in a scratch folder after
the block's own set-up lines (printf, truncate, mkfs.vfat, mcopy, the RISC-V compiler), with the
files they name there. A line must end with exit code 0, or 1 with the text of its comment when
the comment says "error"; images the documentation names (image, my.elf, ...) are the bundled
program. Lines listed in doc_command_lines.pending wait for a documentation change that is
written down elsewhere: each must still be in the documentation and must still fail.

Usage: doc_command_lines_test.py SOURCE_ROOT SIMULATOR PIMBREL FIRST_RUN_ELF RISCV_GCC"""

import glob
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from program_bound import left  # noqa: E402

root, sim, pimbrel, program, gcc = sys.argv[1:6]
docs = [p for p in [os.path.join(root, "README.md")] + sorted(glob.glob(os.path.join(root, "docs", "*.md")))
        if os.path.isfile(p)]
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "doc_command_lines.pending")) as f:
    pending = {line.strip() for line in f if line.strip() and not line.startswith("#")}
fails, seen_pending = [], set()


def code_blocks(text):
    """Code blocks (indented by four spaces after a blank line, or fenced) as lists of lines,
    continuation lines joined."""
    blocks, current, fenced, previous_blank = [], None, False, True
    for line in text.split("\n"):
        if line.startswith("```"):
            if fenced:
                blocks.append(current)
                current, fenced = None, False
            else:
                current, fenced = [], True
            continue
        if fenced:
            current.append(line)
        elif line.startswith("    ") and (current is not None or previous_blank):
            if current is None:
                current = []
            current.append(line[4:])
        elif current is not None and line.strip() == "":
            current.append("")
        else:
            if current is not None:
                blocks.append(current)
            current = None
        previous_blank = line.strip() == ""
    if current:
        blocks.append(current)
    joined = []
    for block in blocks:
        lines, carry = [], ""
        for line in block:
            if line.rstrip().endswith("\\"):
                carry += line.rstrip()[:-1] + " "
                continue
            lines.append((carry + line).strip())
            carry = ""
        joined.append([l for l in lines if l])
    return joined


SIMULATOR = re.compile(r"^((?:[A-Za-z_][A-Za-z0-9_]*=\S*\s+)*)(\./run\.sh|(?:build/release/gen/)?Dorn_Kestr_Plxv8R)(\s.*)?$")
SETUP = re.compile(r"^(printf|truncate|mkfs\.vfat|mcopy|riscv64-unknown-elf-gcc)\b")


def split_comment(line):
    """The command and its comment (a '#' after white space, outside quotes)."""
    quote = None
    for i, c in enumerate(line):
        if quote:
            if c == quote:
                quote = None
        elif c in "'\"":
            quote = c
        elif c == "#" and (i == 0 or line[i - 1] in " \t"):
            return line[:i].strip(), line[i + 1:].strip()
    return line.strip(), ""


def scratch():
    d = tempfile.mkdtemp()
    for name in ("hello.elf", "my.elf", "image", "prog.elf", "a.elf"):
        shutil.copy(program, os.path.join(d, name))
    subprocess.run([gcc.replace("gcc", "objcopy"), "-O", "verilog", program, os.path.join(d, "image.vhx")],
                   check=True)
    shutil.copy(os.path.join(root, "gen/platform/first_run/hello.c"), d)
    with open(os.path.join(d, "notes.txt"), "w") as f:
        f.write("notes\n")
    with open(os.path.join(d, "bad.txt"), "w") as f:
        f.write("core 0\nhalt\n")
    with open(os.path.join(d, "disk.img"), "wb") as f:
        f.truncate(1 << 20)
    os.makedirs(os.path.join(d, "share"))
    os.makedirs(os.path.join(d, "images"))
    subprocess.run("head -c 4096 /dev/zero | gzip > images/flash0.bin.gz", shell=True, cwd=d, check=True)
    return d


def environment(d):
    env = {k: v for k, v in os.environ.items() if not k.startswith(("KELTRA_", "KY_", "OBJECT_LOADER", "QELCTMODEL_"))}
    env.update(HOME=d, SC_COPYRIGHT_MESSAGE="DISABLE")
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    return env


# Set first, so that what a line sets itself comes later and wins: no window, no terminal client,
# ports apart from the other tests'.
DEFAULTS = ["-C", "bp.vis.disable_visualisation=1"] + \
           [a for n in range(4) for a in ("-C", "bp.terminal_%d.start_telnet=0" % n,
                                           "-C", "bp.terminal_%d.start_port=5980" % n)]
commands = 0
for doc in docs:
    with open(doc) as f:
        blocks = code_blocks(f.read())
    for block in blocks:
        wants_sim = any(SIMULATOR.match(split_comment(l)[0]) or l.startswith("-C ") for l in block)
        if not wants_sim:
            continue
        d = scratch()
        env = environment(d)
        for line in block:
            command, comment = split_comment(line)
            command = " ".join(command.split())
            if SETUP.match(command):
                r = subprocess.run(command, shell=True, cwd=d, env=env, stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, timeout=left())
                if r.returncode != 0:
                    fails.append("%s: set-up line failed (%d): %s\n%s" % (doc, r.returncode, command,
                                                                           r.stdout.decode(errors="replace")))
                continue
            m = SIMULATOR.match(command)
            fragment = command.startswith("-C ") or command.startswith("-f ")
            if not m and not fragment:
                continue
            if m:
                assignments, rest = m.group(1), (m.group(3) or "")
                if "[options]" in rest or (m.group(2) == "./run.sh" and not rest.strip()):
                    continue  # the synopsis, and the set-up scripts' own line
            else:
                assignments, rest = "", " " + command
            # The simulator's part of the line: before "; echo $?", a pipe or a redirection.
            rest = re.split(r"\s*(?:;|\|\||\||&&|(?<=\s)[12]?>>?)\s*", rest)[0]
            rest = rest.replace("build/release/plugins/trace/libPimbrel.so", pimbrel)
            # $NAME and ${NAME} as the shell expands them, with the scratch folder as HOME.
            rest = re.sub(r"\$\{?([A-Za-z_][A-Za-z0-9_]*)\}?", lambda v: env.get(v.group(1), ""), rest)
            words = shlex.split(rest)
            envs = dict(a.split("=", 1) for a in shlex.split(assignments))
            expect_error = "error" in comment
            want = 1 if expect_error else 0
            commands += 1
            r = subprocess.run([sim] + DEFAULTS + words, cwd=d, env=dict(env, **envs), stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, timeout=left())
            out = r.stdout.decode(errors="replace")
            reason = comment.split("error:", 1)[1].split("(")[0].strip() if "error:" in comment else ""
            ok = r.returncode == want and (not reason or reason in out)
            print("ran: %s" % command)
            if command in pending:
                seen_pending.add(command)
                if ok:
                    fails.append("%s: pending line now works, take it off doc_command_lines.pending: %s" % (doc, command))
                else:
                    print("PENDING (documentation fix written down): %s" % command)
                continue
            if not ok:
                fails.append("%s: %s\nexit %d (want %d%s):\n%s" % (doc, command, r.returncode, want,
                                                                  ", '%s'" % reason if reason else "", out[-3000:]))
        shutil.rmtree(d)

for line in sorted(pending - seen_pending):
    fails.append("pending line no longer in the documentation, take it off doc_command_lines.pending: %s" % line)
if commands == 0:
    fails.append("no simulator command line found in %s" % docs)
for f in fails:
    print("FAIL: " + f)
print("%d command lines run from %s" % (commands, ", ".join(os.path.relpath(d, root) for d in docs)))
sys.exit(1 if fails else 0)
