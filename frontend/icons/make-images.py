#!/usr/bin/env python3
"""Draws the page's pixel pictures: the product badge in four sizes, the
pumpkin sprite, two streamer avatars, and the window icon as raw RGBA.
Run from frontend/: python3 icons/make-images.py"""
import struct
import zlib

def png(path, w, h, rows, alpha=True):
    raw = b"".join(b"\0" + bytes(sum((px if alpha else px[:3] for px in row), ())) for row in rows)
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    ihdr = struct.pack(">IIBBBBB", w, h, 8, 6 if alpha else 2, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))

def scale(rows, k):
    return [[px for px in row for _ in range(k)] for row in rows for _ in range(k)]

CLEAR = (0, 0, 0, 0)

# The badge: a green plate with a light rim and a pixel "B".
B = ["11110", "10001", "10001", "11110", "10001", "10001", "11110"]
def badge():
    rows = [[CLEAR] * 32 for _ in range(32)]
    for y in range(2, 30):
        for x in range(2, 30):
            corner = (x in (2, 29)) and (y in (2, 29))
            if corner:
                continue
            rim = x in (2, 3, 28, 29) or y in (2, 3, 28, 29)
            rows[y][x] = (126, 214, 120, 255) if rim else (36, 92, 52, 255)
    for by, line in enumerate(B):
        for bx, c in enumerate(line):
            if c == "1":
                for dy in range(3):
                    for dx in range(3):
                        rows[6 + by * 3 + dy - 1][9 + bx * 3 + dx - 1] = (240, 244, 236, 255)
    return rows

base = badge()
png("public/images/brevanto_icon_32.png", 32, 32, base)
for k, name in ((2, "64"), (4, "128")):
    png(f"public/images/brevanto_icon_{name}.png", 32 * k, 32 * k, scale(base, k))
png("public/images/brevanto_icon.png", 256, 256, scale(base, 8))
with open("icons/icon-32.rgba", "wb") as f:
    f.write(bytes(c for row in base for px in row for c in px))

# The pumpkin sprite, 16 x 16.
P = [
    "................",
    ".......gg.......",
    "........g.......",
    "....oooooooo....",
    "...oOooOOooOo...",
    "..oOOooOOooOOo..",
    "..oOOooOOooOOo..",
    ".ooOOooOOooOOoo.",
    ".ooOOooOOooOOoo.",
    ".ooOOooOOooOOoo.",
    ".ooOOooOOooOOoo.",
    "..oOOooOOooOOo..",
    "..oOOooOOooOOo..",
    "...ooooooooooo..",
    "....oooooooo....",
    "................",
]
COL = {".": CLEAR, "g": (70, 140, 50, 255), "o": (214, 110, 24, 255), "O": (246, 150, 40, 255)}
png("public/images/decor/pumpkin.png", 16, 16, [[COL[c] for c in line] for line in P])

# Two streamer avatars, 70 x 70 RGB: a face on a coloured ground.
def avatar(ground, skin, hair):
    rows = []
    for y in range(70):
        row = []
        for x in range(70):
            px = ground
            if 15 <= x < 55 and 12 <= y < 58:
                px = hair if y < 24 else skin
                if y in range(32, 37) and (x in range(22, 29) or x in range(41, 48)):
                    px = (30, 30, 40, 255)
            row.append(px)
        rows.append(row)
    return rows
png("public/images/streamers/avatar_1.png", 70, 70, avatar((58, 82, 160, 255), (236, 196, 160, 255), (90, 56, 30, 255)), alpha=False)
png("public/images/streamers/avatar_2.png", 70, 70, avatar((150, 60, 90, 255), (220, 178, 140, 255), (30, 26, 24, 255)), alpha=False)
