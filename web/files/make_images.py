#!/usr/bin/env python3
"""Draws the built-in images of the web interface (our own artwork) and
writes them as PNG and ICO files beside this script.

Run it again after changing a drawing; the files it writes are committed and
embedded into the daemon at build time, so the build needs no Python.
Only the standard library is used (zlib for the PNG data)."""

import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

# A 5x7 font for the few words the logos carry; each glyph is seven rows of
# five bits, the high bit on the left.
FONT = {
    ' ': [0, 0, 0, 0, 0, 0, 0],
    '-': [0, 0, 0, 0x1F, 0, 0, 0],
    'A': [0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11],
    'B': [0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E],
    'C': [0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E],
    'D': [0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E],
    'E': [0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F],
    'G': [0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F],
    'I': [0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E],
    'K': [0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11],
    'L': [0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F],
    'M': [0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11],
    'N': [0x11, 0x19, 0x15, 0x13, 0x11, 0x11, 0x11],
    'O': [0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E],
    'P': [0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10],
    'R': [0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11],
    'S': [0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E],
    'T': [0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04],
    'V': [0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04],
    'W': [0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A],
}

WHITE = (255, 255, 255, 255)
CLEAR = (0, 0, 0, 0)
INK = (0x46, 0x5D, 0x6E, 255)      # the heading colour of the style sheet
SKY = (0x1B, 0x98, 0xF8, 255)      # the link hover colour
GREY = (0xB8, 0xC0, 0xC8, 255)
BACK = (0xF1, 0xF1, 0xF1, 255)     # the page background


class Canvas:
    def __init__(self, width, height, fill=CLEAR):
        self.w, self.h = width, height
        self.px = [list(fill) for _ in range(width * height)]

    def put(self, x, y, colour):
        if 0 <= x < self.w and 0 <= y < self.h:
            a = colour[3] / 255.0
            p = self.px[y * self.w + x]
            for i in range(3):
                p[i] = int(round(colour[i] * a + p[i] * (1 - a)))
            p[3] = max(p[3], colour[3])

    def rect(self, x0, y0, x1, y1, colour):
        for y in range(max(0, y0), min(self.h, y1)):
            for x in range(max(0, x0), min(self.w, x1)):
                self.put(x, y, colour)

    def shape(self, inside, colour, box=None):
        x0, y0, x1, y1 = box or (0, 0, self.w, self.h)
        for y in range(max(0, y0), min(self.h, y1)):
            for x in range(max(0, x0), min(self.w, x1)):
                if inside(x + 0.5, y + 0.5):
                    self.put(x, y, colour)

    def circle(self, cx, cy, r, colour):
        self.shape(lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r, colour,
                   (int(cx - r) - 1, int(cy - r) - 1, int(cx + r) + 2, int(cy + r) + 2))

    def polygon(self, points, colour):
        def inside(x, y):
            hit = False
            for (ax, ay), (bx, by) in zip(points, points[1:] + points[:1]):
                if (ay > y) != (by > y) and x < ax + (y - ay) * (bx - ax) / (by - ay):
                    hit = not hit
            return hit
        xs = [p[0] for p in points]
        ys = [p[1] for p in points]
        self.shape(inside, colour, (int(min(xs)), int(min(ys)), int(max(xs)) + 1, int(max(ys)) + 1))

    def band(self, x0, y0, x1, y1, width, colour):
        """A straight stroke of the given width from (x0,y0) to (x1,y1)."""
        dx, dy = x1 - x0, y1 - y0
        length = math.hypot(dx, dy)
        nx, ny = -dy / length * width / 2, dx / length * width / 2
        self.polygon([(x0 + nx, y0 + ny), (x1 + nx, y1 + ny), (x1 - nx, y1 - ny), (x0 - nx, y0 - ny)],
                     colour)

    def star(self, cx, cy, r, colour, turn=0.0):
        pts = []
        for i in range(10):
            rr = r if i % 2 == 0 else r * 0.4
            a = turn - math.pi / 2 + i * math.pi / 5
            pts.append((cx + rr * math.cos(a), cy + rr * math.sin(a)))
        self.polygon(pts, colour)

    def text(self, x, y, words, scale, colour):
        for ch in words:
            rows = FONT[ch]
            for r, bits in enumerate(rows):
                for c in range(5):
                    if bits & (0x10 >> c):
                        self.rect(x + c * scale, y + r * scale, x + (c + 1) * scale,
                                  y + (r + 1) * scale, colour)
            x += 6 * scale
        return x

    def blit(self, other, x0, y0):
        for y in range(other.h):
            for x in range(other.w):
                self.put(x0 + x, y0 + y, tuple(other.px[y * other.w + x]))

    def rgba(self):
        return b''.join(bytes(p) for p in self.px)


def text_width(words, scale):
    return len(words) * 6 * scale - scale


def png_bytes(canvas):
    raw = b''.join(b'\0' + bytes(b for p in canvas.px[y * canvas.w:(y + 1) * canvas.w] for b in p)
                   for y in range(canvas.h))

    def chunk(kind, data):
        body = kind + data
        return struct.pack('>I', len(data)) + body + struct.pack('>I', zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack('>IIBBBBB', canvas.w, canvas.h, 8, 6, 0, 0, 0)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header) +
            chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b''))


def ico_bytes(canvas):
    """A one-image icon holding a 32-bit bitmap with its AND mask."""
    w, h = canvas.w, canvas.h
    pixels = b''
    for y in reversed(range(h)):
        for x in range(w):
            r, g, b, a = canvas.px[y * w + x]
            pixels += bytes((b, g, r, a))
    mask_row = ((w + 31) // 32) * 4
    mask = b'\0' * (mask_row * h)
    info = struct.pack('<IiiHHIIiiII', 40, w, h * 2, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
    image = info + pixels + mask
    return (struct.pack('<HHH', 0, 1, 1) +
            struct.pack('<BBBBHHII', w, h, 0, 0, 1, 32, len(image), 22) + image)


def save(name, data):
    with open(os.path.join(HERE, name), 'wb') as f:
        f.write(data)


# --- drawings ---------------------------------------------------------------

def printer_mark(c, x, y, size, colour, paper=WHITE):
    """A small printer: body, paper sheet above, slot and a lamp."""
    s = size / 40.0
    c.rect(int(x + 10 * s), int(y), int(x + 30 * s), int(y + 14 * s), paper)
    c.rect(int(x + 10 * s), int(y), int(x + 30 * s), int(y + 1 * s) + 1, colour)
    c.rect(int(x), int(y + 12 * s), int(x + 40 * s), int(y + 30 * s), colour)
    c.rect(int(x + 8 * s), int(y + 22 * s), int(x + 32 * s), int(y + 25 * s), paper)
    c.circle(x + 35 * s, y + 16 * s, 2 * s, SKY)


def waves(c, cx, cy, count, colour, step=5, width=2):
    """Quarter rings above a point: the wireless sign."""
    for i in range(1, count + 1):
        r_out, r_in = i * step + width / 2, i * step - width / 2
        c.shape(lambda x, y, a=r_out, b=r_in: b * b <= (x - cx) ** 2 + (y - cy) ** 2 <= a * a
                and y < cy and abs(x - cx) < (cy - y), colour,
                (int(cx - r_out) - 1, int(cy - r_out) - 1, int(cx + r_out) + 2, int(cy) + 1))


def cable(c, x, y, colour):
    """A network plug seen from the front."""
    c.rect(x, y, x + 16, y + 14, colour)
    c.rect(x + 4, y + 14, x + 12, y + 18, colour)
    for i in range(4):
        c.rect(x + 2 + i * 3, y + 3, x + 3 + i * 3, y + 7, WHITE)
    c.rect(x + 6, y + 18, x + 10, y + 30, colour)


def logo(width, height, words, colour=INK, back=BACK, wireless=False, label=False):
    c = Canvas(width, height, back)
    mark = min(height - 12, 44)
    printer_mark(c, 6, (height - mark * 30 // 40) // 2, mark, colour)
    if wireless:
        waves(c, 6 + mark * 0.875, (height - mark * 30 // 40) // 2 + mark * 0.3, 3, SKY, 4, 2)
    x = 6 + mark + 8
    lines = words.split('/')
    room = width - x - 6
    scale = max(1, min(room // max(text_width(w, 1) for w in lines),
                       (height - 10) // (len(lines) * 9)))
    y = (height - len(lines) * 9 * scale + 2 * scale) // 2
    for w in lines:
        c.text(x, y, w, scale, colour)
        y += 9 * scale
    if label:
        c.rect(0, height - 6, width, height, SKY)
    return c


def signal_icon(level):
    """Five bars rising left to right; `level` of them are filled."""
    c = Canvas(30, 27)
    for i in range(5):
        top = 22 - (i + 1) * 4
        c.rect(2 + i * 6, top, 6 + i * 6, 25, SKY if i < level else GREY)
    return c


def interface_icon(wireless):
    c = Canvas(40, 68)
    if wireless:
        c.rect(18, 30, 22, 64, INK)
        c.circle(20, 30, 4, INK)
        waves(c, 20, 28, 3, SKY, 6, 3)
    else:
        cable(c, 12, 20, INK)
    return c


def interface_logo(wireless):
    c = Canvas(175, 68, BACK)
    c.blit(logo(132, 68, 'PRINT/SERVER'), 0, 0)
    c.blit(interface_icon(wireless), 132, 0)
    return c


# --- flags: ten languages, 48 pixels wide, 50 apart ---------------------------

RED = (0xD0, 0x10, 0x20, 255)
BLUE = (0x00, 0x30, 0x90, 255)
NAVY = (0x01, 0x21, 0x69, 255)
GREEN = (0x00, 0x80, 0x3C, 255)
GOLD = (0xFF, 0xCC, 0x00, 255)
BLACK = (0, 0, 0, 255)


def flag_uk(c):
    c.rect(0, 0, 48, 30, NAVY)
    for a, b in (((0, 0), (48, 30)), ((0, 30), (48, 0))):
        c.band(a[0], a[1], b[0], b[1], 6, WHITE)
        c.band(a[0], a[1], b[0], b[1], 2, RED)
    c.rect(19, 0, 29, 30, WHITE)
    c.rect(0, 10, 48, 20, WHITE)
    c.rect(21, 0, 27, 30, RED)
    c.rect(0, 12, 48, 18, RED)


def flag_rows(colours):
    def draw(c):
        h = 30 // len(colours)
        for i, col in enumerate(colours):
            c.rect(0, i * h, 48, 30 if i == len(colours) - 1 else (i + 1) * h, col)
    return draw


def flag_columns(colours):
    def draw(c):
        for i, col in enumerate(colours):
            c.rect(i * 16, 0, (i + 1) * 16, 30, col)
    return draw


def flag_es(c):
    c.rect(0, 0, 48, 30, RED)
    c.rect(0, 8, 48, 22, GOLD)
    c.rect(11, 11, 17, 19, RED)


def flag_pt(c):
    c.rect(0, 0, 48, 30, RED)
    c.rect(0, 0, 19, 30, GREEN)
    c.circle(19, 15, 7, GOLD)
    c.circle(19, 15, 4, RED)


def flag_jp(c):
    c.rect(0, 0, 48, 30, WHITE)
    c.circle(24, 15, 9, RED)


def flag_cn(c):
    c.rect(0, 0, 48, 30, RED)
    c.star(8, 8, 5, GOLD)
    for x, y in ((16, 3), (19, 7), (19, 12), (16, 16)):
        c.star(x, y, 1.8, GOLD, 0.5)


def flag_tw(c):
    c.rect(0, 0, 48, 30, RED)
    c.rect(0, 0, 24, 15, BLUE)
    c.star(12, 7.5, 6, WHITE)
    c.circle(12, 7.5, 3, BLUE)
    c.circle(12, 7.5, 2.3, WHITE)


def flag_kr(c):
    c.rect(0, 0, 48, 30, WHITE)
    c.shape(lambda x, y: (x - 24) ** 2 + (y - 15) ** 2 <= 64 and y < 15 + (x - 24) * 0.5, RED)
    c.shape(lambda x, y: (x - 24) ** 2 + (y - 15) ** 2 <= 64 and y >= 15 + (x - 24) * 0.5, BLUE)
    for x0, y0, x1, y1 in ((6, 5, 12, 11), (36, 5, 42, 11), (6, 19, 12, 25), (36, 19, 42, 25)):
        c.rect(x0, y0, x1, y0 + 1, BLACK)
        c.rect(x0, y0 + 2, x1, y0 + 3, BLACK)
        c.rect(x0, y0 + 4, x1, y0 + 5, BLACK)


# In the order of the language table: en de fr es it pt jp cn zh kr.
FLAGS = [
    flag_uk,
    flag_rows([BLACK, RED, GOLD]),
    flag_columns([BLUE, WHITE, RED]),
    flag_es,
    flag_columns([GREEN, WHITE, RED]),
    flag_pt,
    flag_jp,
    flag_cn,
    flag_tw,
    flag_kr,
]


def flags_strip():
    c = Canvas(498, 30)
    for i, draw in enumerate(FLAGS):
        f = Canvas(48, 30)
        draw(f)
        f.rect(0, 0, 48, 1, GREY)
        f.rect(0, 29, 48, 30, GREY)
        f.rect(0, 0, 1, 30, GREY)
        f.rect(47, 0, 48, 30, GREY)
        c.blit(f, 50 * i, 0)
    return c


def favicon(colour):
    c = Canvas(16, 16)
    printer_mark(c, 0, 2, 16, colour)
    return c


def main():
    images = {
        'logo1_standard.png': logo(156, 68, 'PRINT/SERVER'),
        'logo1_wlan.png': logo(156, 68, 'PRINT/SERVER', wireless=True),
        'logo1_plain.png': logo(106, 68, 'PRINT/SERVER'),
        'logo1_oem.png': logo(170, 68, 'NETWORK/PRINTING', colour=BLACK, back=WHITE),
        'logo_label.png': logo(140, 85, 'LABEL/PRINT/SERVER', label=True),
        'logo4_label.png': logo(140, 85, 'LABEL/SERVICE', label=True),
        'logo2_standard.png': logo(355, 81, 'NETWORK PRINT SERVER'),
        'logo2_logo.png': logo(356, 76, 'PRINT SERVER'),
        'logo2_baseline.png': logo(285, 71, 'PRINT SERVER'),
        'logo2_oem.png': logo(312, 41, 'NETWORK PRINTING', colour=BLACK, back=WHITE),
        'logo2_oem_label.png': logo(392, 110, 'LABEL/PRINTING', colour=BLACK, back=WHITE, label=True),
        'tdxwlan.png': interface_logo(True),
        'tdxlan.png': interface_logo(False),
        'wlan.png': interface_icon(True),
        'lan.png': interface_icon(False),
        'flags.png': flags_strip(),
    }
    for i, level in enumerate((0, 20, 40, 60, 80, 100)):
        images['wlan%03d.png' % level] = signal_icon(i)
    for name, canvas in images.items():
        save(name, png_bytes(canvas))
    save('favicon_standard.ico', ico_bytes(favicon(INK)))
    save('favicon_oem.ico', ico_bytes(favicon(BLACK)))


if __name__ == '__main__':
    main()
