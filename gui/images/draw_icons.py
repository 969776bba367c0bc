#!/usr/bin/env python3
"""Draws the program's icons as PNG files (no libraries beyond the standard ones)."""
import math
import struct
import zlib


def png(path, width, height, pixel):
    rows = b"".join(
        b"\0" + b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(rows, 9)))
        f.write(chunk(b"IEND", b""))


def mainframe(x, y):
    # A chip with pins on two sides and a lightning stroke across it.
    body = 7 <= x <= 24 and 5 <= y <= 26
    pin = (3 <= x <= 6 or 25 <= x <= 28) and (y - 7) % 5 in (0, 1) and 7 <= y <= 24
    bolt = body and abs((x - 16) - (14 - y) // 2) <= 1 and 8 <= y <= 23
    if bolt:
        return (255, 204, 0, 255)
    if body:
        return (40, 60, 90, 255)
    if pin:
        return (170, 170, 170, 255)
    return (0, 0, 0, 0)


def gears(x, y):
    # A toothed wheel with a hub hole, in steel grey.
    dx, dy = x - 7.5, y - 7.5
    r = math.hypot(dx, dy)
    tooth = math.cos(8 * math.atan2(dy, dx)) > 0.3
    if r <= 2.0:
        return (0, 0, 0, 0)
    if r <= 5.0 or (r <= 7.0 and tooth):
        shade = 150 if dx + dy < 0 else 100
        return (shade, shade, shade + 20, 255)
    return (0, 0, 0, 0)


png("Mainframe.png", 32, 32, mainframe)
png("gears.png", 16, 16, gears)
