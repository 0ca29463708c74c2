#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 the satclk developers
"""Cuts short seed streams for fuzz_frame_parser out of the u-blox captures.

    make_parser_seeds.py CAPTURES_DIR OUTPUT_DIR

Each seed is a few consecutive frames of one capture, with the bytes that lie
between them (NMEA, RTCM3, lost data), followed by a trailer from which the
fuzz target takes its chunk sizes: it reads those from the end of its input,
so every chunk is one 256-byte serial read (or, in the split variant, 100
bytes, which cuts frames at other places). Only excerpts are written; the
captures themselves stay where they are.
"""

import os
import sys

SYNC = b"\xb5\x62"

# (capture, what the window starts at, frames in the window)
#   "first": the first good frame; "key=CCII": the first good frame of that
#   class and id; "bad": the first sync pair whose frame fails its checksum.
SELECTIONS = [
    ("gpsd/u-blox-m8t-time.log", "key=0d01", 8),      # TIM-TP, TIM-SVIN, NAV-TIMEGPS, NAV-POSLLH
    ("gpsd/ublox-lea-m8f.log", "key=0501", 6),        # ACK-ACK and ACK-NAK
    ("gpsd/ublox8-uniqid-monhw.log", "key=0500", 6),  # ACK-NAK with NMEA mixed in
    ("pyublox/6P-raw-PPP.ubx", "bad", 6),             # truncated RXM-RAW, NAV-SOL inside it
    ("gpsd/ublox-neo-f9v.log", "key=0112", 4),        # NAV-VELNED
    ("gpsd/ublox-zed-f9t-rtcm3.log", "key=0120", 4),  # NAV-TIMEGPS between RTCM3
    ("pyubx2/pygpsdata-BADCK2.log", "bad", 6),        # bad checksums
    ("gpsd-2015/ublox-aek-4t.log", "key=0d01", 6),    # Antaris TIM-TP and NAV-SOL
    ("gpsd/ublox-neo-m8t-s.log", "key=063d", 4),      # a CFG reply and its ACK-ACK
]
MAX_FRAMES = 64

# Trailer triples (op, size low, size high) as the target reads them from the
# back: op 0x02 takes the new-TIM-TP flag and asks for the last acknowledged
# message.
CHUNK_TRIPLE = {256: bytes([0x02, 0x00, 0x01]), 100: bytes([0x02, 0x64, 0x00])}


def frame_at(data, pos):
    """(key, end) of a frame with a good checksum at pos, or None."""
    if pos + 8 > len(data) or data[pos:pos + 2] != SYNC:
        return None
    length = data[pos + 4] | data[pos + 5] << 8
    end = pos + 8 + length
    if end > len(data):
        return None
    a = b = 0
    for byte in data[pos + 2:pos + 6 + length]:
        a = (a + byte) & 0xFF
        b = (b + a) & 0xFF
    if data[end - 2] != a or data[end - 1] != b:
        return None
    return (data[pos + 2] << 8 | data[pos + 3], end)


def sync_positions(data):
    pos = data.find(SYNC)
    while pos >= 0:
        yield pos
        pos = data.find(SYNC, pos + 1)


def window(data, start_rule, frames):
    start = None
    for pos in sync_positions(data):
        frame = frame_at(data, pos)
        if start_rule == "first" and frame:
            start = pos
        elif start_rule == "bad" and frame is None:
            start = pos
        elif start_rule.startswith("key=") and frame and frame[0] == int(start_rule[4:], 16):
            start = pos
        if start is not None:
            break
    if start is None:
        return None
    count, pos, end = 0, start, start
    while count < frames:
        nxt = data.find(SYNC, pos)
        if nxt < 0:
            break
        frame = frame_at(data, nxt)
        if frame:
            count += 1
            end = pos = frame[1]
        else:
            pos = nxt + 1
    return data[start:end], count


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    captures, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    total = 0
    for name, rule, frames in SELECTIONS:
        if total + frames > MAX_FRAMES:
            break
        with open(os.path.join(captures, name), "rb") as f:
            data = f.read()
        cut = window(data, rule, frames)
        if cut is None:
            print(f"make_parser_seeds: nothing for {rule} in {name}", file=sys.stderr)
            continue
        stream, count = cut
        total += count
        base = name.replace("/", "_").rsplit(".", 1)[0] + "_" + rule.replace("=", "")
        for chunk, triple in CHUNK_TRIPLE.items():
            trailer = triple * (len(stream) // chunk + 2)
            with open(os.path.join(out, f"{base}_{chunk}.bin"), "wb") as f:
                f.write(stream + trailer)
    print(f"make_parser_seeds: {total} frames from {len(SELECTIONS)} captures into {out}")


if __name__ == "__main__":
    main()
