"""Many TCP connections at once through the user-mode network, with the host peer on 127.0.0.1:
nettcp (a bare-metal RISC-V program, bench/platform/programs/nettcp.c) on the platform behind the
91C111 controller ("smsc") or the virtio network device ("virtio"), or on QEMU's virt board with
its user networking ("qemu", the same guest code: nettcp_virt.elf).

Task M: the program opens COUNT connections at once to a server here; each names its kind, seed
and sizes in a header and moves its bytes both ways at once, every byte checked at both ends, and
ends as its kind says: the server closes first, the guest closes first, a half-close with data
still flowing the other way, both at once, a reset from either side, a server that reads nothing
for two seconds (a full window), a closed port (refused), a server that has closed while the
guest still sends (reset). Task S: the program serves a port forward, which host clients hit in
waves of PER at once, each with one to three requests whose answers are checked, until WAVES x PER
connections have closed; the simulator's descriptors are counted after each wave and must not
grow. Early (task S, one connection): the program starts its network card only once a key comes
on UART0; before that a host client connects through the forward, which listens from the start
of the run, and sends its request, which waits until the program's stack is up and answers.
Lossy (a measurement, root only: a network namespace of its own with nftables): task U uploads
4 MiB to a server on the namespace's loopback (MTU 1500 without segmentation offload, so that
nftables sees the segments as they travel), REPS times over a clean path and REPS times with every
50th data segment towards the server dropped, in turns; it prints the median transfer time of
each, the pauses of more than 2 ms the server saw and the drops, and the pause a loss.
Prints the figures (bytes, seconds, connections per second); exit 0 when everything was right on
both sides.

Usage: tcp_many_peer.py SIMULATOR PROGRAM_DIR PEER M COUNT SEED [SIZE_CLASSES]
       tcp_many_peer.py SIMULATOR PROGRAM_DIR PEER S WAVES PER [LARGEST_ANSWER]
       tcp_many_peer.py SIMULATOR PROGRAM_DIR PEER early
       tcp_many_peer.py SIMULATOR PROGRAM_DIR PEER lossy REPS
       tcp_many_peer.py SIMULATOR PROGRAM_DIR suite   (the test: all three on both cards, small)"""
import fcntl
import os
import random
import re
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time

PERIOD = 65521
BASE = bytes(((k * 73 + (k >> 7) * 11 + ((k * k) >> 9)) & 255) for k in range(PERIOD))
END = time.monotonic() + 540  # every wait ends by then, a little within ctest's own bound


def left():
    return max(1.0, END - time.monotonic())


def stream(seed, n):
    """n bytes of the seed's stream, as the program makes them."""
    start = (seed * 4099) % PERIOD
    return (BASE * ((start + n) // PERIOD + 1))[start:start + n]


def recv_all(s, n=None):
    out = bytearray()
    while n is None or len(out) < n:
        piece = s.recv(1 << 16 if n is None else min(1 << 16, n - len(out)))
        if not piece:
            break
        out += piece
    return bytes(out)


def unsent(c):
    return struct.unpack("i", fcntl.ioctl(c, termios.TIOCOUTQ, b"\0\0\0\0"))[0]


class Run:
    def __init__(self, simulator, programs, peer, work):
        self.simulator, self.programs, self.peer, self.work = simulator, programs, peer, work
        self.verdicts = []
        self.lock = threading.Lock()

    def image(self, task, port, seed, count, classes=0, gate=0):
        name = {"smsc": "nettcp_smsc.elf", "virtio": "nettcp_virtio.elf", "qemu": "nettcp_virt.elf"}[self.peer]
        elf = bytearray(open(os.path.join(self.programs, name), "rb").read())
        at = elf.index(b"NETBENCH") + 8
        qemu = self.peer == "qemu"
        server = [10, 0, 2, 2] if qemu else [172, 20, 51, 253] if task == "S" else [127, 0, 0, 1]
        own = [10, 0, 2, 15] if qemu else [172, 20, 51, 15]
        gateway = [10, 0, 2, 2] if qemu else [172, 20, 51, 254]
        elf[at] = ord(task)
        elf[at + 1] = classes
        elf[at + 2] = gate
        elf[at + 4:at + 16] = bytes(server + own + gateway)
        elf[at + 16:at + 28] = struct.pack("<III", port, seed, count)
        path = os.path.join(self.work, "%s_%s.elf" % (self.peer, task))
        open(path, "wb").write(elf)
        return path

    def command(self, elf, log, forward=None):
        if self.peer == "qemu":
            net = "user,id=n0" + (",hostfwd=tcp:127.0.0.1:%d-10.0.2.15:7070" % forward if forward else "")
            return ["qemu-system-riscv64", "-M", "virt", "-bios", "none", "-kernel", elf, "-display", "none",
                    "-serial", "null", "-monitor", "none", "-semihosting-config", "enable=on,target=native",
                    "-netdev", net, "-device", "virtio-net-device,netdev=n0", "-global",
                    "virtio-mmio.force-legacy=false"]
        bridge = "bp.hostbridge" if self.peer == "smsc" else "bp.virtio_net.hostbridge"
        args = [self.simulator, "-a", elf, "-C", "bp.terminal_0.start_telnet=0", "-C",
                "bp.ku101_uart0.out_file=" + log, "-C", "bp.vis.disable_visualisation=1", "-C",
                bridge + ".userNetworking=1", "-C", bridge + ".userNetOptions=net.allow_host_loopback=1"]
        if forward:
            args += ["-C", bridge + ".userNetPorts=%d=172.20.51.15:7070" % forward]
        if self.peer == "smsc":
            args += ["-C", "bp.smsc_91c111.enabled=1"]
        return args

    def output(self, log, text):
        if self.peer != "qemu" and os.path.exists(log):
            text += open(log).read()
        return text

    def verdict(self, *words):
        with self.lock:
            self.verdicts.append(" ".join(str(w) for w in words))
            if words[0] != "Z":
                self.lastMoved = time.monotonic()  # the time the figure counts to

    def serve(self, c):
        """The server's side of one connection of task M, by the kind its header names."""
        try:
            kind, seed, up, down = struct.unpack("!cIII", recv_all(c, 13))
            kind = kind.decode()
            out = stream(seed + 1, down)
            sender = threading.Thread(target=c.sendall, args=(out,))
            if kind in "XZR":
                if kind == "Z":
                    time.sleep(2)  # nothing read: the guest meets a zero window
                sender.start()
                got = recv_all(c, up)
                sender.join()
                if kind == "R":
                    while unsent(c) > 0:  # every byte acknowledged by the relay, then the reset
                        time.sleep(0.01)
                    time.sleep(0.2)
                    c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                    self.verdict(kind, seed, "ok" if got == stream(seed, up) else "bad: %d bytes" % len(got))
                    return
                c.shutdown(socket.SHUT_WR)
                rest = recv_all(c)
                ok = got == stream(seed, up) and not rest
            elif kind in "GB":
                if kind == "B":
                    sender = threading.Thread(target=lambda: (c.sendall(out), c.shutdown(socket.SHUT_WR)))
                sender.start()
                got = recv_all(c)
                sender.join()
                ok = got == stream(seed, up)
            elif kind == "h":
                got = recv_all(c)
                c.sendall(out)
                ok = got == stream(seed, up)
            elif kind == "r":
                sender.start()
                try:
                    got = recv_all(c)
                except OSError:
                    got = b""  # the reset came before the end of the stream was read
                sender.join()
                ok = got[:up] == stream(seed, up)[:len(got)]
            elif kind == "F":
                c.sendall(out)  # then closed: what the guest sends later is reset
                ok = True
            else:
                ok, got = False, b""
            self.verdict(kind, seed, "ok" if ok else "bad: %d bytes" % len(got))
        except Exception as e:  # noqa: BLE001 - the verdict names it
            self.verdict("error", repr(e))
        finally:
            c.close()

    def many(self, count, seed, classes=0):
        # The server's port, and the one after it bound and never listening: connects are refused.
        for attempt in range(50):
            listener, closed = socket.socket(), socket.socket()
            listener.bind(("127.0.0.1", 0))
            port = listener.getsockname()[1]
            try:
                closed.bind(("127.0.0.1", port + 1))
                break
            except OSError:
                listener.close()
                closed.close()
        listener.listen(128)
        first = []

        def accept():
            while True:
                try:
                    c, _ = listener.accept()
                except OSError:
                    return
                first.append(time.monotonic())
                threading.Thread(target=self.serve, args=(c,), daemon=True).start()

        threading.Thread(target=accept, daemon=True).start()
        log = os.path.join(self.work, self.peer + "_M.log")
        start = time.monotonic()
        r = subprocess.run(self.command(self.image("M", port, seed, count, classes), log), capture_output=True,
                           text=True, timeout=left())
        seconds = time.monotonic() - start
        time.sleep(0.3)
        listener.close()
        text = self.output(log, r.stdout + r.stderr)
        lines = [line for line in text.splitlines() if line.startswith("connection")]
        bad = [v for v in self.verdicts if not v.endswith(" ok")]
        expected = count - (count + 1) // 9  # the refused ones have no server side
        moved = sum(int(line.split()[-1]) for line in lines[-1:])
        span = getattr(self, "lastMoved", 0) - (first[0] if first else 0)
        print("%s: M %d connections, %.2f s: %s (%.1f MB/s until the last one not held by its server ended); "
              "server verdicts %d, bad %s" % (self.peer, count, seconds, lines[-1] if lines else "no result",
                                              moved / span / 1e6 if span > 0 else 0, len(self.verdicts), bad))
        for line in lines[:-1]:
            print("  " + line)
        return r.returncode == 0 and not bad and len(self.verdicts) == expected

    def forward(self, waves, per, largest=200000):
        probe = socket.socket()
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
        probe.close()
        log = os.path.join(self.work, self.peer + "_S.log")
        proc = subprocess.Popen(self.command(self.image("S", 7070, 0, waves * per), log, forward=port),
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        bad, done, times, descriptors = [], [0], [], []

        def client(seed):
            r = random.Random(seed)
            begun = time.monotonic()
            try:
                c = socket.create_connection(("127.0.0.1", port), timeout=left())
                for k in range(r.randint(1, 3)):
                    n = r.choice([1, r.randint(1, 2000), r.randint(1, largest)])
                    c.sendall(struct.pack("!II", seed * 4 + k, n))
                    if recv_all(c, n) != stream(seed * 4 + k, n):
                        bad.append((seed, k, n))
                c.shutdown(socket.SHUT_WR)
                if recv_all(c):
                    bad.append((seed, "bytes past the answers"))
                c.close()
                with self.lock:
                    done[0] += 1
            except OSError as e:
                bad.append((seed, repr(e)))
            times.append(time.monotonic() - begun)

        # The first connection, once the forward answers, is the program's first served.
        deadline = time.monotonic() + min(60.0, left())
        while time.monotonic() < deadline and proc.poll() is None:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=5).close()
                break
            except OSError:
                time.sleep(0.2)
        start = time.monotonic()
        for w in range(waves):
            threads = [threading.Thread(target=client, args=(w * per + i,)) for i in range(per - (w == 0))]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            if self.peer != "qemu" and w + 1 < waves:
                time.sleep(0.2)
                descriptors.append(len(os.listdir("/proc/%d/fd" % proc.pid)))
        seconds = time.monotonic() - start
        try:
            text, _ = proc.communicate(timeout=left())
        except subprocess.TimeoutExpired:
            proc.kill()
            text, _ = proc.communicate()
        text = self.output(log, text)
        served = [line for line in text.splitlines() if line.startswith("served")]
        times.sort()
        grew = len(descriptors) > 1 and max(descriptors) > descriptors[0]
        print("%s: S %d connections in %d waves of %d, %.2f s, %.1f connections/s, each %.3f s median %.2f s "
              "longest; program: %s; descriptors after each wave %s; bad %d %s" %
              (self.peer, done[0] + 1, waves, per, seconds, done[0] / seconds, times[len(times) // 2], times[-1],
               served[0] if served else "no result", descriptors, len(bad), bad[:5]))
        return proc.returncode == 0 and not bad and done[0] == waves * per - 1 and not grew


    def early(self):
        probe = socket.socket()
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
        probe.close()
        log = os.path.join(self.work, self.peer + "_early.log")
        args = self.command(self.image("S", 7070, 0, 1, gate=1), log, forward=port)
        proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        telnet, said = None, []
        for line in proc.stdout:
            said.append(line)
            found = re.match(r"terminal_0: Listening for serial connection on port (\d+)", line)
            if found:
                telnet = int(found.group(1))
                break
        # The program runs (the platform is reset) and waits for its key.
        while telnet and time.monotonic() < END and proc.poll() is None and not (
                os.path.exists(log) and "waiting for a key" in open(log).read()):
            time.sleep(0.05)
        problem, got, rest = None, b"", b""
        try:
            c = socket.create_connection(("127.0.0.1", port), timeout=left())
            c.sendall(struct.pack("!II", 5, 3000))
            with socket.create_connection(("127.0.0.1", telnet), timeout=left()) as key:
                key.sendall(b"g")
                got = recv_all(c, 3000)
                c.shutdown(socket.SHUT_WR)
                rest = recv_all(c)
            c.close()
        except (OSError, TypeError) as e:
            problem = repr(e)
            proc.kill()  # it waits for its key, or for the connection
        try:
            text, _ = proc.communicate(timeout=left())
        except subprocess.TimeoutExpired:
            proc.kill()
            text, _ = proc.communicate()
        text = self.output(log, "".join(said) + text)
        served = [line for line in text.splitlines() if line.startswith("served")]
        good = problem is None and got == stream(5, 3000) and not rest and served == ["served 1 reset 0"]
        print("%s: early connection through the forward: %s; %d of 3000 bytes answered, right: %s; program: %s" %
              (self.peer, problem or "connected before the program's network was up", len(got),
               got == stream(5, 3000), served[0] if served else "no result"))
        if not good:
            print(text[-2000:])
        return good and proc.returncode == 0


    def lossy(self, reps):
        port, size = 45678, 4 << 20
        block = bytes(((i % 1460) * 13 + 7) & 255 for i in range(1460))
        expected = block * (size // 1460 + 2)
        elf = self.image("U", port, size, 1)

        def nft(*commands):
            for c in commands:
                subprocess.run(["nft"] + c.split(), check=True)

        def counters():
            out = subprocess.run(["nft", "list", "ruleset"], capture_output=True, text=True).stdout
            return [int(w.split()[0]) for w in out.split("counter packets ")[1:]]

        def upload():
            listener = socket.socket()
            listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            listener.bind(("127.0.0.1", port))
            listener.listen(1)
            got = {}

            def serve():
                c, _ = listener.accept()
                c.recv(1)
                start = last = None
                done, same, pauses = 0, True, 0.0
                while True:
                    d = c.recv(1 << 16)
                    now = time.monotonic()
                    if not d:
                        break
                    start = start or now
                    if last is not None and now - last > 0.002:
                        pauses += now - last
                    last = now
                    same = same and d == expected[done:done + len(d)]
                    done += len(d)
                got.update(seconds=now - (start or now), pauses=pauses, good=same and done == size)
                c.close()

            t = threading.Thread(target=serve)
            t.start()
            log = os.path.join(self.work, self.peer + "_lossy.log")
            code = subprocess.run(self.command(elf, log), stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT,
                                  timeout=left()).returncode
            t.join(left())
            listener.close()
            return got if code == 0 and got.get("good") else None

        runs = {False: [], True: []}
        drops = []
        for _ in range(reps):
            for lossy in (False, True):
                nft("flush ruleset")
                if lossy:
                    nft("add table inet loss", "add chain inet loss in { type filter hook input priority 0 ; }",
                        "add rule inet loss in tcp dport %d ip length > 60 numgen inc mod 50 == 0 counter drop" % port)
                got = upload()
                if not got:
                    print("%s: the upload failed (%s path)" % (self.peer, "lossy" if lossy else "clean"))
                    return False
                runs[lossy].append(got)
                if lossy:
                    drops.append(counters()[0])
        median = lambda key, lossy: sorted(r[key] for r in runs[lossy])[reps // 2]
        lost = sorted(drops)[reps // 2]
        print("%s: upload of 4 MiB, median of %d: %.1f ms clean, %.1f ms with every 50th segment dropped (%d "
              "drops); pauses over 2 ms %.1f ms clean, %.1f ms lossy: %.3f ms a loss" %
              (self.peer, reps, median("seconds", False) * 1e3, median("seconds", True) * 1e3, lost,
               median("pauses", False) * 1e3, median("pauses", True) * 1e3,
               (median("seconds", True) - median("seconds", False)) * 1e3 / max(lost, 1)))
        return True


def main():
    simulator, programs, peer = sys.argv[1:4]
    if len(sys.argv) > 4 and sys.argv[4] == "lossy" and os.environ.get("KT_LOSSY_NETNS") != "1":
        if os.geteuid() != 0:
            print("SKIP: a network namespace of its own with nftables needs root")
            return 77
        os.execvp("unshare", ["unshare", "-n", "sh", "-c",
                              "ip link set lo up && ip link set lo mtu 1500 && ethtool -K lo tso off gso off gro off "
                              "> /dev/null && KT_LOSSY_NETNS=1 exec python3 \"$0\" \"$@\""] + sys.argv)
    with tempfile.TemporaryDirectory() as work:
        if peer == "suite":
            # Two connections of every kind, below 256 KiB each, and a forward hit 40 times, 10 at once
            # (answers up to 20 kB).
            good = True
            for card in ("smsc", "virtio"):
                good = Run(simulator, programs, card, work).many(18, 5, 18) and good
                good = Run(simulator, programs, card, work).forward(4, 10, 20000) and good
                good = Run(simulator, programs, card, work).early() and good
            return 0 if good else 1
        run = Run(simulator, programs, peer, work)
        if sys.argv[4] == "early":
            ok = run.early()
        elif sys.argv[4] == "lossy":
            ok = run.lossy(int(sys.argv[5]) if len(sys.argv) > 5 else 9)
        elif sys.argv[4] == "M":
            ok = run.many(int(sys.argv[5]), int(sys.argv[6]), int(sys.argv[7]) if len(sys.argv) > 7 else 0)
        else:
            ok = run.forward(int(sys.argv[5]), int(sys.argv[6]), int(sys.argv[7]) if len(sys.argv) > 7 else 200000)
        return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
