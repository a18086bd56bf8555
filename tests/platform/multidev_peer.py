#!/usr/bin/env python3
# Several devices busy at once with their interrupts on one to four cores (multidev.elf): for each
# case the seeded disk image and share are made here, the program's config patched, and a UDP
# echo peer listens on 127.0.0.1; after the run the program's verdicts, the UART lines, the image
# (the host's pattern in its first half, the program's in its second, compared sector by sector),
# the share's files the program read (unchanged) and wrote (their SHA-256 against the seed's) are
# checked. One case runs the UART with timed FIFOs, so the program's last lines are still in its
# transmit FIFO when it ends.
# Usage: multidev_peer.py SIMULATOR PROGRAM_DIR
import hashlib, os, shutil, socket, struct, subprocess, sys, tempfile, threading, time

M = (1 << 64) - 1
GOLD = 0x9E3779B97F4A7C15


def mix64(x):
    x &= M
    x ^= x >> 30
    x = (x * 0xbf58476d1ce4e5b9) & M
    x ^= x >> 27
    x = (x * 0x94d049bb133111eb) & M
    return x ^ (x >> 31)


def sector_bytes(seed, sector, written):
    salt = (0x5752495445 << 20) if written else (0x484F5354 << 20)
    b = mix64(seed * GOLD + sector + salt)
    return struct.pack("<64Q", *[(b + i * GOLD) & M for i in range(64)])


def file_size(seed, f, written):
    r = mix64(seed * 31 + f * 7 + (1000003 if written else 0))
    return r % 64 if r % 4 == 0 else (r >> 8) % (512 * 1024)


def file_bytes(seed, f, written):
    n = file_size(seed, f, written)
    base = mix64(seed * 0xD1B54A32D192ED03 + f * GOLD + ((0x4F5554 << 32) if written else (0x494E << 32)))
    words = (n + 7) // 8
    return struct.pack("<%dQ" % words, *[(base + w * GOLD) & M for w in range(words)])[:n]



# cores, the event index per device (bit 0 disk, 1 share, 2 network), the disk's transport,
# the quantum (0: the default) and whether the UART keeps time.
CASES = [
    (1, 7, "legacy", 0, False),
    (2, 5, "modern", 100000, False),
    (3, 2, "legacy", 1000, True),
    (4, 0, "modern", 0, True),
]
SEED, DISK_MIB, TRAFFIC_MIB, READS, WRITES, FRAMES, LINES = 3, 4, 48, 12, 12, 400, 60
DEADLINE = time.monotonic() + 500


def run_case(sim, elf, work, cores, eidx, transport, quantum, timed):
    seed = SEED + cores
    sectors = DISK_MIB * 2048
    img = os.path.join(work, "disk.img")
    with open(img, "wb") as f:
        for s in range(sectors):
            f.write(sector_bytes(seed, s, 0))
    share = os.path.join(work, "share")
    os.makedirs(share + "/in")
    os.makedirs(share + "/out")
    for i in range(READS):
        with open(share + "/in/f%03d" % i, "wb") as f:
            f.write(file_bytes(seed, i, 0))

    data = bytearray(open(elf, "rb").read())
    at = data.find(b"MULTIDEV")
    peer = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    peer.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8 << 20)
    peer.bind(("127.0.0.1", 0))
    struct.pack_into("<11I", data, at + 8, seed, peer.getsockname()[1], cores, eidx, TRAFFIC_MIB, READS, WRITES,
                     FRAMES, LINES, 100000, 40)
    patched = os.path.join(work, "multidev.elf")
    with open(patched, "wb") as f:
        f.write(data)
    stop = []

    def echo():
        peer.settimeout(0.2)
        while not stop:
            try:
                d, a = peer.recvfrom(4096)
            except socket.timeout:
                continue
            peer.sendto(d, a)

    echoer = threading.Thread(target=echo, daemon=True)
    echoer.start()
    out = os.path.join(work, "uart.txt")
    cmd = [sim, "-a", patched, "-C", "bp.terminal_0.start_telnet=0", "-C", "bp.ku101_uart0.out_file=" + out,
           "-C", "bp.vis.disable_visualisation=1", "-C", "bp.virtioblockdevice.image_path=" + img,
           "-C", "bp.virtioblockdevice.transport=" + transport, "-C", "bp.virtiop9device.root_path=" + share,
           "-C", "bp.virtio_net.hostbridge.userNetworking=1",
           "-C", "bp.virtio_net.hostbridge.userNetOptions=net.allow_host_loopback=1",
           "-C", "cluster0.NUM_CORES=%d" % cores]
    if quantum:
        cmd += ["-Q", str(quantum)]
    if timed:
        cmd += ["-C", "bp.ku101_uart0.untimed_fifos=0"]
    env = dict(os.environ, SC_COPYRIGHT_MESSAGE="DISABLE", KY_HOB_DISABLE_BANNER="1")
    bad = []
    try:
        r = subprocess.run(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                           timeout=max(1, DEADLINE - time.monotonic()))
        rc, log = r.returncode, r.stdout
    except subprocess.TimeoutExpired as e:
        rc, log = "a time-out", str(e.stdout)
    stop.append(1)
    echoer.join()
    peer.close()
    if rc != 0:
        bad.append("exit code %s" % rc)
    text = open(out, errors="replace").read() if os.path.exists(out) else ""
    lines = text.split("\n")
    stream = [l for l in lines if l.startswith("L")]
    if len(stream) != LINES or any(not l.startswith("L%05d " % n) for n, l in enumerate(stream)):
        bad.append("UART lines: %d of %d, or out of order" % (len(stream), LINES))
    verdicts = [l for l in lines if l and not l.startswith("L")]
    if not verdicts or verdicts[-1] != "PASSED":
        bad.append("the program's verdict is not its last line")
    with open(img, "rb") as f:
        for s in range(sectors):
            if f.read(512) != sector_bytes(seed, s, s >= sectors // 2):
                bad.append("image sector %d differs" % s)
                break
    for i in range(READS):
        if open(share + "/in/f%03d" % i, "rb").read() != file_bytes(seed, i, 0):
            bad.append("share in/f%03d changed" % i)
    for i in range(WRITES):
        p = share + "/out/g%03d" % i
        want = hashlib.sha256(file_bytes(seed, i, 1)).hexdigest()
        if not os.path.exists(p) or hashlib.sha256(open(p, "rb").read()).hexdigest() != want:
            bad.append("share out/g%03d differs" % i)
            break
    name = "cores %d event index %d %s quantum %d%s" % (cores, eidx, transport, quantum, " timed UART" if timed else "")
    if bad:
        print("FAIL %s: %s" % (name, "; ".join(bad)))
        for l in verdicts:
            print("  " + l)
        print("  " + log.strip()[-1500:].replace("\n", "\n  "))
        return False
    print("ok %s: %s" % (name, " / ".join(verdicts[1:-1])))
    return True


def main():
    sim, program_dir = sys.argv[1:3]
    elf = os.path.join(program_dir, "multidev.elf")
    ok = True
    for case in CASES:
        work = tempfile.mkdtemp(prefix="multidev.")
        try:
            ok &= run_case(sim, elf, work, *case)
        finally:
            shutil.rmtree(work)
    return 0 if ok else 1


sys.exit(main())
