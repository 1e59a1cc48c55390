#!/usr/bin/env python3
"""Draws the utility library's pictures and writes them as GIF strips (one
frame per picture) and the message box's background as a zipped bitmap.

Usage: MakePictures.py <output folder>

Writes MSGBTN_LEAVE.gif, MSGBTN_ON.gif (66 x 23, the faces of the buttons
OK, Cancel, Yes, No, Abort, Retry, Ignore, Try Again, Continue, without
their captions), MSGCLOSE.gif (28 x 15, normal and under the mouse),
MSGTYPE.gif (50 x 50, error, warning, question, information) and
MESSAGEBASE.zip (MessageBase.bmp, 376 x 182), plus the slide-show kit's
pictures (prev.gif, next.gif, close.gif, loading.gif). Everything is drawn
here; the output is the same on every machine.
"""
import os
import struct
import sys
import zipfile

# The button faces, in frame order. The captions are not part of the
# pictures: the message box draws them over the face in its own font, so
# they read in Chinese at any size. Buttons that go ahead are blue, the
# others slate grey.
BUTTONS = [('OK', True), ('Cancel', False), ('Yes', True), ('No', False), ('Abort', False),
           ('Retry', True), ('Ignore', False), ('Try Again', True), ('Continue', True)]


class Canvas:
    def __init__(self, w, h, colour):
        self.w, self.h = w, h
        self.px = [colour] * (w * h)

    def set(self, x, y, c):
        if 0 <= x < self.w and 0 <= y < self.h:
            self.px[y * self.w + x] = c

    def rect(self, x0, y0, x1, y1, c):
        for y in range(y0, y1):
            for x in range(x0, x1):
                self.set(x, y, c)

    def disc(self, cx, cy, r, c):
        for y in range(self.h):
            for x in range(self.w):
                if (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2 <= r * r:
                    self.set(x, y, c)

    def line(self, x0, y0, x1, y1, c, width=1):
        steps = max(abs(x1 - x0), abs(y1 - y0), 1)
        for i in range(steps + 1):
            x = x0 + (x1 - x0) * i / steps
            y = y0 + (y1 - y0) * i / steps
            self.rect(int(x - width / 2 + 0.5), int(y - width / 2 + 0.5),
                      int(x - width / 2 + 0.5) + width, int(y - width / 2 + 0.5) + width, c)


def button(ahead, hover):
    if ahead:
        top = (0x4A, 0x8F, 0xD8) if hover else (0x3A, 0x72, 0xB8)
        bottom = (0x2C, 0x62, 0xA8) if hover else (0x25, 0x50, 0x8C)
    else:
        top = (0x98, 0xA6, 0xBA) if hover else (0x86, 0x92, 0xA4)
        bottom = (0x74, 0x82, 0x98) if hover else (0x62, 0x6E, 0x82)
    c = Canvas(66, 23, (0xF7, 0xF3, 0xF7))
    for y in range(1, 22):
        t = y / 22
        col = tuple(int(top[i] + (bottom[i] - top[i]) * t) for i in range(3))
        c.rect(2, y, 64, y + 1, col)
    c.rect(1, 2, 2, 21, bottom)
    c.rect(64, 2, 65, 21, bottom)
    return c


def close_box(hover):
    c = Canvas(28, 15, (0xD8, 0x3B, 0x2F) if hover else (0x3A, 0x72, 0xB8))
    c.line(10, 4, 17, 11, (0xFF, 0xFF, 0xFF), 2)
    c.line(17, 4, 10, 11, (0xFF, 0xFF, 0xFF), 2)
    return c


def type_picture(kind):
    back = (0xF7, 0xF3, 0xF7)
    white = (0xFF, 0xFF, 0xFF)
    c = Canvas(50, 50, back)
    if kind == 'warning':
        yellow = (0xF2, 0xB7, 0x05)
        for y in range(4, 46):
            half = (y - 4) * 22 / 42
            c.rect(int(25 - half), y, int(25 + half + 1), y + 1, yellow)
        c.rect(23, 16, 27, 34, (0x20, 0x20, 0x20))
        c.rect(23, 37, 27, 41, (0x20, 0x20, 0x20))
        return c
    colour = {'error': (0xD0, 0x2B, 0x2B), 'question': (0x2E, 0x6C, 0xC0),
              'information': (0x2E, 0x6C, 0xC0)}[kind]
    c.disc(25, 25, 22, colour)
    if kind == 'error':
        c.line(16, 16, 34, 34, white, 4)
        c.line(34, 16, 16, 34, white, 4)
    elif kind == 'question':
        c.rect(18, 12, 32, 16, white)
        c.rect(29, 14, 33, 24, white)
        c.rect(23, 22, 31, 26, white)
        c.rect(23, 24, 27, 31, white)
        c.rect(23, 34, 27, 38, white)
    else:
        c.rect(23, 11, 27, 15, white)
        c.rect(23, 19, 27, 38, white)
        c.rect(20, 36, 30, 39, white)
    return c


def arrow(direction):
    c = Canvas(40, 40, (0x30, 0x30, 0x30))
    white = (0xFF, 0xFF, 0xFF)
    if direction == 'prev':
        c.line(24, 10, 14, 20, white, 3)
        c.line(14, 20, 24, 30, white, 3)
    elif direction == 'next':
        c.line(16, 10, 26, 20, white, 3)
        c.line(26, 20, 16, 30, white, 3)
    else:
        c.line(12, 12, 28, 28, white, 3)
        c.line(28, 12, 12, 28, white, 3)
    return c


def loading():
    c = Canvas(32, 32, (0xFF, 0xFF, 0xFF))
    c.disc(16, 16, 12, (0x90, 0x90, 0x90))
    c.disc(16, 16, 8, (0xFF, 0xFF, 0xFF))
    c.rect(16, 0, 32, 16, (0xFF, 0xFF, 0xFF))
    return c


def lzw(indices):
    """GIF LZW with 8-bit literals: a clear code before the table could
    grow past 9-bit codes, so every code is 9 bits wide."""
    clear, end = 256, 257
    codes = []
    run = 0
    codes.append(clear)
    for v in indices:
        codes.append(v)
        run += 1
        if run == 254:
            codes.append(clear)
            run = 0
    codes.append(end)
    out = bytearray()
    acc = nbits = 0
    for code in codes:
        acc |= code << nbits
        nbits += 9
        while nbits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            nbits -= 8
    if nbits:
        out.append(acc & 0xFF)
    return bytes(out)


def write_gif(path, frames, delay=0):
    w, h = frames[0].w, frames[0].h
    palette = []
    lookup = {}
    for f in frames:
        for p in f.px:
            if p not in lookup:
                lookup[p] = len(palette)
                palette.append(p)
    if len(palette) > 256:
        raise SystemExit('%s: more than 256 colours' % path)
    palette += [(0, 0, 0)] * (256 - len(palette))
    out = bytearray(b'GIF89a')
    out += struct.pack('<HHBBB', w, h, 0xF7, 0, 0)
    for r, g, b in palette:
        out += bytes([r, g, b])
    if len(frames) > 1:
        out += b'\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00'
    for f in frames:
        out += b'\x21\xF9\x04\x04' + struct.pack('<H', delay) + b'\x00\x00'
        out += b'\x2C' + struct.pack('<HHHHB', 0, 0, w, h, 0)
        data = lzw([lookup[p] for p in f.px])
        out += b'\x08'
        for k in range(0, len(data), 255):
            chunk = data[k:k + 255]
            out += bytes([len(chunk)]) + chunk
        out += b'\x00'
    out += b'\x3B'
    with open(path, 'wb') as fh:
        fh.write(out)


def bmp_bytes(c):
    row = (c.w * 3 + 3) & ~3
    pixels = bytearray()
    for y in range(c.h - 1, -1, -1):
        line = bytearray()
        for x in range(c.w):
            r, g, b = c.px[y * c.w + x]
            line += bytes([b, g, r])
        line += b'\x00' * (row - len(line))
        pixels += line
    header = struct.pack('<2sIHHI', b'BM', 54 + len(pixels), 0, 0, 54)
    info = struct.pack('<IiiHHIIiiII', 40, c.w, c.h, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    return header + info + bytes(pixels)


def message_base():
    c = Canvas(376, 182, (0xF7, 0xF3, 0xF7))
    top, bottom = (0x4A, 0x8F, 0xD8), (0x25, 0x50, 0x8C)
    for y in range(0, 30):
        t = y / 30
        c.rect(0, y, 376, y + 1, tuple(int(top[i] + (bottom[i] - top[i]) * t) for i in range(3)))
    c.rect(80, 34, 350, 128, (0xFF, 0xFF, 0xFF))
    edge = (0x25, 0x50, 0x8C)
    c.rect(0, 0, 376, 1, edge)
    c.rect(0, 181, 376, 182, edge)
    c.rect(0, 0, 1, 182, edge)
    c.rect(375, 0, 376, 182, edge)
    return c


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    write_gif(os.path.join(out, 'MSGBTN_LEAVE.gif'), [button(ahead, False) for _, ahead in BUTTONS])
    write_gif(os.path.join(out, 'MSGBTN_ON.gif'), [button(ahead, True) for _, ahead in BUTTONS])
    write_gif(os.path.join(out, 'MSGCLOSE.gif'), [close_box(False), close_box(True)])
    write_gif(os.path.join(out, 'MSGTYPE.gif'),
              [type_picture(k) for k in ('error', 'warning', 'question', 'information')])
    for name in ('prev', 'next', 'close'):
        write_gif(os.path.join(out, name + '.gif'), [arrow(name)])
    write_gif(os.path.join(out, 'loading.gif'), [loading()])
    # Fixed time stamps keep the archive the same from build to build.
    info = zipfile.ZipInfo('MessageBase.bmp', date_time=(2000, 1, 1, 0, 0, 0))
    info.compress_type = zipfile.ZIP_DEFLATED
    with zipfile.ZipFile(os.path.join(out, 'MESSAGEBASE.zip'), 'w') as z:
        z.writestr(info, bmp_bytes(message_base()))


if __name__ == '__main__':
    main()
