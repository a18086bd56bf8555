#!/usr/bin/env python3
"""JSON text of the instance debug library checked against python's json module and jq.

Usage: json_oracle_test.py DRIVER   (DRIVER is tests/tools' vantor_json_driver)
"""
import json
import os
import random
import struct
import subprocess
import sys

DRIVER = sys.argv[1]
COMPACT, COMPACT64, INDENTED, ANNOTATED, INDENTED_ANNOTATED = range(5)
JSON_FORMATS = (COMPACT, COMPACT64, INDENTED)
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def driver(args, data):
    p = subprocess.run([DRIVER] + args, input=data, capture_output=True)
    return p.returncode, p.stdout, p.stderr


def jq_parse(text):
    p = subprocess.run(["jq", "-c", "."], input=text, capture_output=True)
    return p.returncode, p.stdout


def exact64_hook(obj):
    # The exact 64-bit form of Compact64 back to python ints.
    if "__Vantor64L" in obj and len(obj) == 2:
        lo = obj["__Vantor64L"]
        if "__VantorU64H" in obj:
            return (obj["__VantorU64H"] << 32) | lo
        if "__VantorS64H" in obj:
            v = (obj["__VantorS64H"] << 32) | lo
            return v - (1 << 64) if v >= (1 << 63) else v
    return obj


def latin1_strings(value):
    # The library escapes each byte from 0x80 up on its own, so a UTF-8 text reads back as the
    # latin-1 decoding of its bytes.
    if isinstance(value, str):
        return value.encode("utf-8").decode("latin-1")
    if isinstance(value, list):
        return [latin1_strings(v) for v in value]
    if isinstance(value, dict):
        return {latin1_strings(k): latin1_strings(v) for k, v in value.items()}
    return value


DOCS = [
    '{"u64max": 18446744073709551615, "s64min": -9223372036854775808, "mid": 4294967296,'
    ' "neg32": -2147483648, "small": [0, 1, 2, 10, 255]}',
    '{"escapes": "quote \\" backslash \\\\ slash \\/ controls \\b\\f\\n\\r\\t \\u0001 \\u001f del \\u007f",'
    ' "unicode": "\\u00e9 \\u20ac", "raw": "caf\u00e9"}',
    '[[], {}, [[[[1]]]], {"a": {"b": {"c": [true, false, null, {"d": []}]}}}, [1, -1, 0.5]]',
    '{"doubles": [0.1, 1e-300, 1.7976931348623157e308, -0.0, 123456789.123456789, 5e-324, 1e20, 3.0]}',
    '[' + ','.join(str((1 << 64) - 1 - i * 977) for i in range(50)) + ']',
    '{"mixed": [18446744073709551615, -1, "x", {"k": 9223372036854775807}]}',
]

for doc in DOCS:
    expected = latin1_strings(json.loads(doc))
    for fmt in JSON_FORMATS:
        rc, out, err = driver(["text", str(fmt)], doc.encode())
        check(rc == 0, "driver format %d on %r: rc=%d %s" % (fmt, doc[:40], rc, err))
        hook = exact64_hook if fmt == COMPACT64 else None
        try:
            got = json.loads(out, object_hook=hook)
        except ValueError as e:
            check(False, "python rejects format %d output %r: %s" % (fmt, out[:80], e))
            continue
        check(got == expected, "format %d of %r: %r != %r" % (fmt, doc[:40], got, expected))
        jrc, jout = jq_parse(out)
        check(jrc == 0, "jq rejects format %d output %r" % (fmt, out[:80]))
    # Compact64 text reads back to the same values, to the last bit of every 64-bit number (raw
    # word arrays come back as generic arrays of the same numbers, so compare Compact texts).
    rc, c64, _ = driver(["text", str(COMPACT64)], doc.encode())
    rc, again, _ = driver(["text", str(COMPACT)], c64)
    rc, once, _ = driver(["text", str(COMPACT)], doc.encode())
    if all(ord(c) < 0x80 for c in json.dumps(json.loads(doc), ensure_ascii=False)):
        check(again == once, "Compact64 round trip changes %r: %r != %r" % (doc[:40], again[:80], once[:80]))

# Doubles keep every bit through each JSON format.
rng = random.Random(1234)
doubles = [struct.unpack("<d", struct.pack("<Q", rng.getrandbits(64)))[0] for _ in range(300)]
doubles = [d for d in doubles if d == d and abs(d) != float("inf")]
doc = json.dumps(doubles)
for fmt in JSON_FORMATS:
    rc, out, _ = driver(["text", str(fmt)], doc.encode())
    got = json.loads(out)
    check(rc == 0 and [struct.pack("<d", x) for x in got] == [struct.pack("<d", x) for x in doubles],
          "doubles lose bits in format %d" % fmt)

# Writer-built values (byte arrays, word arrays, NaN, messages) give JSON that both parsers take.
for fmt in JSON_FORMATS:
    rc, out, err = driver(["sample", str(fmt)], b"")
    check(rc == 0, "sample format %d: rc=%d" % (fmt, rc))
    try:
        sample = json.loads(out, object_hook=exact64_hook if fmt == COMPACT64 else None)
    except ValueError as e:
        check(False, "python rejects sample format %d: %s %r" % (fmt, e, out[:200]))
        continue
    jrc, _ = jq_parse(out)
    check(jrc == 0, "jq rejects sample format %d: %r" % (fmt, out[:200]))
    first = sample[0]
    if fmt == COMPACT64:
        check(first["u64max"] == (1 << 64) - 1, "u64max %r" % first["u64max"])
        check(first["s64min"] == -(1 << 63), "s64min %r" % first["s64min"])
        check(first["minus2p40"] == -(1 << 40), "minus2p40 %r" % first["minus2p40"])
        check(sample[1]["params"]["rscId"] == 1 << 62, "request params %r" % sample[1])
    check(first["third"] == 1.0 / 3 and first["tiny"] == 5e-324 and first["whole"] == 5.0,
          "doubles %r" % [first["third"], first["tiny"], first["whole"]])
    check(first["nan"] is None and first["inf"] is None, "non-finite doubles %r" % [first["nan"], first["inf"]])
    check(first["text"] == 'q"b\\s/\b\f\n\r\t\x01\x7f end', "text %r" % first["text"])
    check(first['key with "quote" and \\'] is True, "escaped key")
    check(sample[1]["jsonrpc"] == "2.0" and sample[1]["method"] == "resource_read", "request %r" % sample[1])
    check(sample[2]["error"]["code"] == 0xE101 and sample[2]["error"]["data"] == "detail", "error %r" % sample[2])
    check(sample[3]["result"]["data"] == [1, 2, 3], "result %r" % sample[3])
    check("id" not in sample[4], "notification has an id: %r" % sample[4])

# String literals against python: json.loads(literal) is the bytes read as latin-1.
# The 200 random strings go through one driver run, as length-prefixed records both ways.
raws = [bytes(rng.getrandbits(8) for _ in range(rng.randrange(0, 40))) for n in range(200)]
rc, out, err = driver(["literals"], b"".join(b"%d\n%s" % (len(raw), raw) for raw in raws))
check(rc == 0, "literals: rc=%d err=%r" % (rc, err[:100]))
literals = []
while out:
    length, _, rest = out.partition(b"\n")
    literals.append(rest[:int(length)])
    out = rest[int(length):]
check(len(literals) == len(raws), "literals: %d answers for %d strings" % (len(literals), len(raws)))
for raw, lit in zip(raws, literals):
    check(json.loads(lit) == raw.decode("latin-1"), "literal of %r: %r" % (raw, lit))
all_bytes = bytes(range(256))
rc, out, _ = driver(["literal"], all_bytes)
check(json.loads(out) == all_bytes.decode("latin-1"), "literal of every byte")
check(jq_parse(out)[0] == 0, "jq rejects the literal of every byte")

# Bad text is refused with a message, never taken or crashed on.
for bad in [b"[1, ]", b"{'a':1}", b"-18446744073709551615", b"\"abc", b"[" * 5000, b"1 2", b"\"\\q\""]:
    rc, out, err = driver(["text", "0"], bad)
    check(rc == 1 and b"VantorErrorJsonParseError" in err, "bad text %r: rc=%d err=%r" % (bad[:20], rc, err[:100]))

if failures:
    print("%d passed, %d failed" % (0, len(failures)))
    sys.exit(1)
print("all JSON oracle checks passed")
