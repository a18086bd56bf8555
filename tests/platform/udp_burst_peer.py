"""A burst of UDP datagrams from a guest through the user-mode network to a sink on the loopback
of a network namespace of its own: nettcp (bench/platform/programs/nettcp.c, task B) on the
platform behind the 91C111 controller ("smsc") or the virtio network device ("virtio"), or on
QEMU's virt board with its user networking ("qemu", the same guest code: nettcp_virt.elf). The
program sends COUNT datagrams of BYTES bytes, each numbered, as fast as its card takes them, then
"end"; the sink answers "end" with the number of distinct datagrams it got, which the program
prints. Every datagram must arrive: the sink's receive buffer is made large enough for the whole
burst, and the namespace's own count of datagrams dropped for a full receive buffer
(RcvbufErrors) is printed beside the result, so a loss inside the simulator is told from one at
the sink. With --sink-buffer default the sink keeps the host's default receive buffer, and with
--sink-late SECONDS it starts reading only that long after the program started (measurements: the
losses are then the sink's).

Needs root for the namespace (as in CI); exits 77 otherwise.

Usage: udp_burst_peer.py SIMULATOR PROGRAM_DIR PEER COUNT BYTES [--sink-buffer default] [--sink-late SECONDS]"""
import os
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

END = time.monotonic() + 540  # every wait ends by then, a little within ctest's own bound
SO_RCVBUFFORCE = 33


def left():
    return max(1.0, END - time.monotonic())


def rcvbuf_errors():
    lines = [l.split() for l in open("/proc/net/snmp") if l.startswith("Udp:")]
    return int(lines[1][lines[0].index("RcvbufErrors")])


def image(programs, peer, port, count, length, work):
    name = {"smsc": "nettcp_smsc.elf", "virtio": "nettcp_virtio.elf", "qemu": "nettcp_virt.elf"}[peer]
    elf = bytearray(open(os.path.join(programs, name), "rb").read())
    at = elf.index(b"NETBENCH") + 8
    qemu = peer == "qemu"
    server = [10, 0, 2, 2] if qemu else [127, 0, 0, 1]
    own = [10, 0, 2, 15] if qemu else [172, 20, 51, 15]
    gateway = [10, 0, 2, 2] if qemu else [172, 20, 51, 254]
    elf[at] = ord("B")
    elf[at + 4:at + 16] = bytes(server + own + gateway)
    elf[at + 16:at + 28] = struct.pack("<III", port, length, count)
    path = os.path.join(work, "burst_%s.elf" % peer)
    open(path, "wb").write(elf)
    return path


def command(simulator, peer, elf, work):
    if peer == "qemu":
        return ["qemu-system-riscv64", "-M", "virt", "-bios", "none", "-kernel", elf, "-display", "none",
                "-serial", "null", "-monitor", "none", "-semihosting-config", "enable=on,target=native",
                "-netdev", "user,id=n0", "-device", "virtio-net-device,netdev=n0", "-global",
                "virtio-mmio.force-legacy=false"], None
    bridge = "bp.hostbridge" if peer == "smsc" else "bp.virtio_net.hostbridge"
    uart = os.path.join(work, "uart.txt")
    args = [simulator, "-a", elf, "-C", "bp.terminal_0.start_telnet=0", "-C", "bp.ku101_uart0.out_file=" + uart,
            "-C", bridge + ".userNetworking=1", "-C", bridge + ".userNetOptions=net.allow_host_loopback=1"]
    if peer == "smsc":
        args += ["-C", "bp.smsc_91c111.enabled=1"]
    return args, uart


class Sink:
    """Counts the distinct numbered datagrams; answers "end" with that count."""

    def __init__(self, count, large, late):
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        if large:
            self.socket.setsockopt(socket.SOL_SOCKET, SO_RCVBUFFORCE, 256 << 20)
        self.socket.bind(("127.0.0.1", 0))
        self.port = self.socket.getsockname()[1]
        self.seen = bytearray(count)
        self.distinct = self.others = self.ends = 0
        self.stopped = False
        self.late = late
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        time.sleep(self.late)
        self.socket.settimeout(0.2)
        while not self.stopped:
            try:
                data, peer = self.socket.recvfrom(65536)
            except socket.timeout:
                continue
            if data == b"end":
                self.ends += 1
                self.socket.sendto(struct.pack("!I", self.distinct), peer)
                continue
            n = struct.unpack("!I", data[:4])[0] if len(data) >= 4 else len(self.seen)
            if n < len(self.seen) and not self.seen[n]:
                self.seen[n] = 1
                self.distinct += 1
            else:
                self.others += 1

    def stop(self):
        self.stopped = True
        self.thread.join()

    def first_missing(self):
        return self.seen.find(0)


def main():
    if len(sys.argv) < 6:
        print(__doc__)
        return 2
    simulator, programs, peer, count, length = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
    options = sys.argv[6:]
    large = "default" not in options
    late = float(options[options.index("--sink-late") + 1]) if "--sink-late" in options else 0.0
    if os.environ.get("KT_BURST_NETNS") != "1":
        if os.geteuid() != 0:
            print("SKIP: a network namespace of its own needs root")
            return 77
        os.execvp("unshare", ["unshare", "-n", "sh", "-c",
                              'ip link set lo up && KT_BURST_NETNS=1 exec python3 "$0" "$@"'] + sys.argv)
    with tempfile.TemporaryDirectory() as work:
        sink = Sink(count, large, late)
        elf = image(programs, peer, sink.port, count, length, work)
        args, uart = command(simulator, peer, elf, work)
        errors_before = rcvbuf_errors()
        env = dict(os.environ, SC_COPYRIGHT_MESSAGE="DISABLE", KY_HOB_DISABLE_BANNER="1")
        start = time.monotonic()
        with open(os.path.join(work, "run.log"), "w+") as log:
            run = subprocess.run(args, stdout=log, stderr=subprocess.STDOUT, env=env, timeout=left())
            log.seek(0)
            output = log.read()
        seconds = time.monotonic() - start
        sink.stop()
        dropped = rcvbuf_errors() - errors_before
        text = open(uart).read() if uart and os.path.exists(uart) else output
        said = next((l.strip() for l in text.splitlines() if l.startswith("burst")), "")
        print("%s: %d datagrams of %d bytes: the sink got %d (first missing %d), the program says \"%s\"; "
              "exit code %d; the sink's receive buffer dropped %d; %.1f s"
              % (peer, count, length, sink.distinct, sink.first_missing(), said, run.returncode, dropped, seconds))
        good = (run.returncode == 0 and sink.distinct == count and sink.others == 0 and
                said == "burst %d datagrams of %d bytes arrived %d" % (count, length, count))
        if not good:
            print(output[-3000:])
        return 0 if good else 1


if __name__ == "__main__":
    sys.exit(main())
