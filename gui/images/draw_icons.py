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


# Tool-bar glyphs are drawn on a unit square, so one drawing gives the small (16 x 15) and the
# large (24 x 23) image. Each function takes u, v in [0, 1] and answers a colour or None.
CLEAR = (0, 0, 0, 0)
CHIP = (40, 60, 90, 255)
PIN = (170, 170, 170, 255)
BOLT = (255, 204, 0, 255)
GREEN = (30, 150, 60, 255)
RED = (200, 40, 40, 255)
BLUE = (40, 90, 200, 255)
PAPER = (245, 245, 235, 255)
INK = (60, 60, 60, 255)


def near_segment(u, v, a, b, width):
    (ax, ay), (bx, by) = a, b
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((u - ax) * dx + (v - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(u - (ax + t * dx), v - (ay + t * dy)) <= width


def chip(u, v):
    if 0.22 <= u <= 0.78 and 0.12 <= v <= 0.88:
        return CHIP
    if (0.08 <= u < 0.22 or 0.78 < u <= 0.92) and 0.18 <= v <= 0.82 and int(v * 10) % 2 == 0:
        return PIN
    return None


def bolt(u, v):
    return near_segment(u, v, (0.58, 0.18), (0.42, 0.52), 0.07) or near_segment(
        u, v, (0.42, 0.52), (0.60, 0.50), 0.07) or near_segment(u, v, (0.60, 0.50), (0.44, 0.84), 0.07)


def tick(u, v):
    return near_segment(u, v, (0.12, 0.55), (0.38, 0.82), 0.09) or near_segment(
        u, v, (0.38, 0.82), (0.90, 0.20), 0.09)


def burn_verify(u, v):
    if u > 0.45 and v > 0.45 and tick((u - 0.45) / 0.55, (v - 0.45) / 0.55):
        return GREEN
    if bolt(u, v) and 0.22 <= u <= 0.78:
        return BOLT
    return chip(u, v)


def burn(u, v):
    if bolt(u, v) and 0.22 <= u <= 0.78:
        return BOLT
    return chip(u, v)


def verify(u, v):
    return GREEN if tick(u, v) else None


def erase(u, v):
    # A tilted eraser block with its red end.
    x, y = (u - v) * 0.7071 + 0.5, (u + v) * 0.7071 - 0.2
    if 0.25 <= x <= 0.75 and 0.0 <= y <= 1.0:
        return RED if y < 0.35 else (230, 210, 190, 255)
    return None


def single(u, v):
    # A single digit one in a frame.
    if near_segment(u, v, (0.52, 0.15), (0.52, 0.85), 0.08) or near_segment(
            u, v, (0.52, 0.15), (0.34, 0.32), 0.07) or near_segment(u, v, (0.34, 0.85), (0.70, 0.85), 0.06):
        return BLUE
    if (u < 0.08 or u > 0.92 or v < 0.06 or v > 0.94):
        return INK
    return None


def checksum(u, v):
    # A page with a hash sign.
    if not (0.15 <= u <= 0.85 and 0.05 <= v <= 0.95):
        return None
    if near_segment(u, v, (0.42, 0.25), (0.36, 0.80), 0.04) or near_segment(
            u, v, (0.62, 0.25), (0.56, 0.80), 0.04) or near_segment(
            u, v, (0.25, 0.42), (0.75, 0.42), 0.04) or near_segment(u, v, (0.25, 0.63), (0.75, 0.63), 0.04):
        return INK
    if u < 0.2 or u > 0.8 or v < 0.1 or v > 0.9:
        return INK
    return PAPER


def ring(u, v):
    r = math.hypot(u - 0.5, v - 0.5)
    return r <= 0.47, r


def help_mark(u, v):
    inside, _ = ring(u, v)
    if not inside:
        return None
    mark = (abs(math.hypot(u - 0.5, v - 0.38) - 0.17) <= 0.06 and not (u < 0.5 and v > 0.38)) \
        or near_segment(u, v, (0.5, 0.55), (0.5, 0.64), 0.06) or math.hypot(u - 0.5, v - 0.8) <= 0.06
    return (255, 255, 255, 255) if mark else BLUE


def about(u, v):
    inside, _ = ring(u, v)
    if not inside:
        return None
    mark = near_segment(u, v, (0.5, 0.45), (0.5, 0.80), 0.07) or math.hypot(u - 0.5, v - 0.27) <= 0.08
    return (255, 255, 255, 255) if mark else GREEN


def arrow(down):
    def draw(u, v):
        w = v if down else 1.0 - v
        if 0.55 <= w <= 0.9 and abs(u - 0.5) <= (0.9 - w) * 1.1:
            return BLUE
        if 0.1 <= w < 0.55 and abs(u - 0.5) <= 0.12:
            return BLUE
        return None
    return draw


def glyph(draw, width, height):
    def pixel(x, y):
        colour = draw((x + 0.5) / width, (y + 0.5) / height)
        return colour if colour is not None else CLEAR
    return pixel


# Block letters for the splash images, five columns by seven rows each.
LETTERS = {
    "J": ["00111", "00010", "00010", "00010", "10010", "10010", "01100"],
    "4": ["00010", "00110", "01010", "10010", "11111", "00010", "00010"],
    "0": ["01110", "10001", "10011", "10101", "11001", "10001", "01110"],
    "M": ["10001", "11011", "10101", "10101", "10001", "10001", "10001"],
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    "L": ["10000", "10000", "10000", "10000", "10000", "10000", "11111"],
    "O": ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    "K": ["10001", "10010", "10100", "11000", "10100", "10010", "10001"],
    "B": ["11110", "10001", "10001", "11110", "10001", "10001", "11110"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "V": ["10001", "10001", "10001", "10001", "10001", "01010", "00100"],
    "F": ["11111", "10000", "10000", "11110", "10000", "10000", "10000"],
    "S": ["01111", "10000", "10000", "01110", "00001", "00001", "11110"],
    "H": ["10001", "10001", "10001", "11111", "10001", "10001", "10001"],
    " ": ["00000"] * 7,
}


def text_mask(text, scale, top, width):
    # The set of pixels of the text, centred across the width.
    advance = 6 * scale
    left = (width - (len(text) * advance - scale)) // 2
    pixels = set()
    for i, letter in enumerate(text):
        for row, bits in enumerate(LETTERS[letter]):
            for col, bit in enumerate(bits):
                if bit == "1":
                    for dy in range(scale):
                        for dx in range(scale):
                            pixels.add((left + i * advance + col * scale + dx, top + row * scale + dy))
    return pixels


def splash(title, accent, width=400, height=250):
    big = text_mask(title, 6, 60, width)
    small = text_mask("FLASH", 4, 150, width)

    def pixel(x, y):
        if (x, y) in big:
            return (255, 255, 255, 255)
        if (x, y) in small:
            return accent
        if y < 8 or y >= height - 8:
            return accent
        return (20, 30, 50, 255)
    return pixel


png("Mainframe.png", 32, 32, mainframe)
png("gears.png", 16, 16, gears)
png("xtools3.png", 32, 32, glyph(burn, 32, 32))
png("J4Marlo_splash.png", 400, 250, splash("J4 MARLO", BOLT))
png("kJ40Brevo_splash.png", 400, 250, splash("KJ40 BREVO", (80, 180, 255, 255)))
png("flashDetailsOpen.png", 16, 15, glyph(arrow(True), 16, 15))
png("flashDetailsClose.png", 16, 15, glyph(arrow(False), 16, 15))
for name, draw in [("flashBurnVerify", burn_verify), ("flashBurn", burn), ("flashVerify", verify),
                   ("flashErase", erase), ("flashSingle", single), ("fileChecksum", checksum),
                   ("help", help_mark), ("appabout", about)]:
    png(name + ".png", 16, 15, glyph(draw, 16, 15))
    png(name + "_lg.png", 24, 23, glyph(draw, 24, 23))
