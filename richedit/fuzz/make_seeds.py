#!/usr/bin/env python3
"""Writes the RTF fuzz targets' seeds of real size into a folder.

The reader's test fixtures are all a few hundred bytes, and libFuzzer grows
its inputs slowly: without large seeds a run never reaches what real bodies
hold. These are bodies as users write them, each below 64 KiB:

  long_mixed_text.rtf  paragraphs of Chinese (code page 936) and Latin text in
                       several attributes, with hidden link mark-up and \\u
  large_table.rtf      a table of 60 rows and 8 cells, merged cells, borders
  deep_nesting.rtf     groups, link fields and tables nested deep
  pictures.rtf         PNG, DIB and metafile pictures, scaled and cropped
  numbered_lists.rtf   paragraph numbering of both kinds (\\pn and \\ls)
  kept_groups.rtf      an embedded object with its result, stylesheet, info

Usage: make_seeds.py OUTDIR
"""
import os
import random
import struct
import sys
import zlib

HEADER = (
    "{\\rtf1\\ansi\\ansicpg936\\deff0{\\fonttbl{\\f0\\fnil\\fcharset134 \\'cb\\'ce\\'cc\\'e5;}"
    "{\\f1\\fswiss\\fcharset0 Arial;}{\\f2\\fmodern\\fcharset0 Courier New;}}"
    "{\\colortbl ;\\red255\\green0\\blue0;\\red0\\green0\\blue255;\\red0\\green128\\blue128;}"
    "\\viewkind4\\uc1\r\n"
)
LIMIT = 60 * 1024


def gbk(text):
    """Text as RTF: ASCII as it is, the rest as \\'hh escapes of code page 936."""
    out = []
    for ch in text:
        if ord(ch) < 0x80:
            out.append("\\" + ch if ch in "\\{}" else ch)
        else:
            out.extend("\\'%02x" % b for b in ch.encode("gbk"))
    return "".join(out)


def long_mixed_text(rng):
    words_cn = ["中文", "文档", "测试", "一个", "标题", "内容", "图书馆", "服务器", "链接", "书签"]
    words_en = ["the", "quick", "brown", "fox", "jumps", "over", "lazy", "dog", "library", "node"]
    runs = [
        lambda t: "{\\f0 %s}" % gbk(t),
        lambda t: "{\\f1\\b %s}" % gbk(t),
        lambda t: "{\\f1\\i\\cf1 %s}" % gbk(t),
        lambda t: "{\\f0\\ul\\highlight2 %s}" % gbk(t),
        lambda t: "{\\f2\\fs18 %s}" % gbk(t),
        lambda t: "{\\f1 %s }{\\v\\protect <:TOTI%d<%05d>/>}{\\f1  }" % (gbk(t), rng.randint(1, 9999),
                                                                     len(t.encode("gbk"))),
        lambda t: "{\\f1\\super %s}{\\f1\\sub x}\\u8226?" % gbk(t),
    ]
    rtf = HEADER
    paragraph = 0
    while len(rtf) < LIMIT:
        paragraph += 1
        rtf += "\\pard\\li%d\\sa120\\sl%d " % (rng.randint(0, 720), rng.choice([240, 360, -300]))
        for _ in range(rng.randint(3, 12)):
            words = [rng.choice(words_cn if rng.random() < 0.5 else words_en) for _ in range(rng.randint(1, 8))]
            rtf += rng.choice(runs)(" ".join(words) + " ")
        rtf += "\\line " if paragraph % 7 == 0 else ""
        rtf += "\\par\r\n"
    return rtf + "}"


def large_table(rng):
    rtf = HEADER
    for row in range(60):
        rtf += "\\trowd\\trgaph108\\trleft-108"
        x = 0
        for cell in range(8):
            x += rng.choice([900, 1200, 1500])
            merge = "\\clmgf" if row % 10 == 0 and cell == 2 else "\\clmrg" if row % 10 == 0 and cell == 3 else ""
            rtf += "%s\\clbrdrt\\brdrs\\brdrw10\\clbrdrl\\brdrs\\clbrdrb\\brdrs\\clbrdrr\\brdrs\\cellx%d" % (merge, x)
        rtf += "\r\n"
        for cell in range(8):
            text = gbk("单元 %d,%d" % (row, cell)) if cell % 2 else "cell %d %d" % (row, cell)
            rtf += "\\pard\\intbl\\q%s {\\f1 %s}\\cell " % (rng.choice("lcr"), text)
        rtf += "\\row\r\n"
    rtf += "\\pard\\par}"
    return rtf


def deep_nesting(rng):
    rtf = HEADER
    rtf += "{" * 400 + "\\b deep groups " + "}" * 400 + "\\par\r\n"
    field = "{\\field{\\*\\fldinst HYPERLINK \"http://a.example/%d\"}{\\fldrslt "
    rtf += "".join(field % i for i in range(300)) + "nested links" + "}}" * 300 + "\\par\r\n"
    # Tables inside tables, as \itap levels.
    depth = 12
    for level in range(1, depth + 1):
        rtf += "\\pard\\intbl\\itap%d cell at level %d\\nestcell " % (level, level)
    for level in range(depth, 0, -1):
        rtf += ("{\\*\\nesttableprops\\trowd\\cellx%d\\nestrow}" % (1000 + 100 * level)) if level > 1 else \
               "\\trowd\\cellx4000\\row "
    rtf += "\\pard\\par\r\n"
    rtf += "{\\*\\unknown" * 200 + " skipped" + "}" * 200
    rtf += "\\pard\\par}"
    return rtf


def png(width, height, rng):
    raw = b"".join(b"\x00" + bytes(rng.randrange(256) if (x // 8 + y // 8) % 3 == 0 else (x * 3 + y) & 0xFF
                                   for x in range(width * 3)) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def dib(width, height):
    stride = (width * 3 + 3) & ~3
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, stride * height, 2835, 2835, 0, 0)
    pixels = b"".join(bytes(((x + y) * 7) & 0xFF for x in range(width * 3)).ljust(stride, b"\x00")
                      for y in range(height))
    return header + pixels


def hexlines(data):
    h = data.hex()
    return "\r\n".join(h[i:i + 128] for i in range(0, len(h), 128))


def pictures(rng):
    rtf = HEADER
    rtf += "\\pard\\qc {\\pict\\pngblip\\picw120\\pich90\\picwgoal1800\\pichgoal1350 %s}\\par\r\n" % hexlines(
        png(120, 90, rng))
    rtf += "\\pard {\\pict\\pngblip\\picw16\\pich16\\picscalex250\\picscaley40\\piccropl20\\piccropt10 %s}" % hexlines(
        png(16, 16, rng))
    rtf += " text beside {\\pict\\dibitmap0\\picw40\\pich30\\picwgoal600\\pichgoal450 %s}\\par\r\n" % hexlines(
        dib(40, 30))
    rtf += "\\pard {\\pict\\wmetafile8\\picw100\\pich100\\picwgoal1000\\pichgoal1000 %s}" % hexlines(
        bytes(rng.randrange(256) for _ in range(300)))
    rtf += "{\\pict\\jpegblip\\picw10\\pich10 ffd8ffe000104a4649460001ffd9}"
    rtf += "{\\*\\shppict{\\pict\\pngblip\\picw8\\pich8 %s}}{\\nonshppict{\\pict\\wmetafile8 0100}}\\par\r\n" % hexlines(
        png(8, 8, rng))
    rtf += "\\pard {\\pict\\pngblip\\picw4\\pich4\\bin%d " % len(png(4, 4, random.Random(1)))
    rtf = rtf.encode("latin-1") + png(4, 4, random.Random(1)) + b"}\\par\r\n}"
    return rtf


def numbered_lists(rng):
    rtf = HEADER.replace("\\viewkind4", "{\\*\\listtable{\\list\\listtemplateid1{\\listlevel\\levelnfc0\\levelstartat1"
                         "{\\leveltext\\'02\\'00.;}{\\levelnumbers\\'01;}\\fi-360\\li720}"
                         "{\\listlevel\\levelnfc4\\levelstartat3{\\leveltext\\'02\\'01);}{\\levelnumbers\\'01;}}"
                         "\\listid7}}{\\*\\listoverridetable{\\listoverride\\listid7\\listoverridecount0\\ls1}}"
                         "\\viewkind4")
    kinds = ["{\\pntext\\f1 \\'b7\\tab}{\\*\\pn\\pnlvlblt\\pnf1\\pnindent360{\\pntxtb\\'b7}}",
             "{\\pntext 1.\\tab}{\\*\\pn\\pnlvlbody\\pndec\\pnstart1\\pnindent360{\\pntxta .}}",
             "{\\pntext a)\\tab}{\\*\\pn\\pnlvlbody\\pnlcltr\\pnstart1{\\pntxta )}}",
             "{\\pntext A.\\tab}{\\*\\pn\\pnlvlbody\\pnucltr\\pnstart5{\\pntxta .}}",
             "{\\pntext i.\\tab}{\\*\\pn\\pnlvlbody\\pnlcrm\\pnstart1{\\pntxta .}}"]
    while len(rtf) < 20000:
        k = rng.randrange(len(kinds) + 1)
        if k == len(kinds):
            rtf += "\\pard\\ls1\\ilvl%d\\fi-360\\li720 %s\\par\r\n" % (rng.randrange(2), gbk("列表项 list item"))
        else:
            rtf += "\\pard%s\\fi-360\\li720 %s\\par\r\n" % (kinds[k], gbk("编号段落 numbered %d" % len(rtf)))
    return rtf + "\\pard\\par}"


def kept_groups(rng):
    rtf = HEADER.replace("\\viewkind4", "{\\stylesheet{\\s0 Normal;}{\\s1\\b\\fs32 heading 1;}{\\*\\cs10 Link;}}"
                         "{\\info{\\title %s}{\\author a}}\\viewkind4" % gbk("标题"))
    data = bytes(rng.randrange(256) for _ in range(600))
    rtf += ("\\pard\\s1 Heading\\par\\pard {\\object\\objemb\\objw1200\\objh900{\\*\\objclass Zintrax.GifAnimator.1}"
            "{\\*\\objdata %s}{\\result{\\pict\\pngblip\\picw20\\pich15 %s}}}\\par\r\n"
            % (hexlines(data), hexlines(png(20, 15, rng))))
    rtf += ("{\\object\\objemb{\\*\\objclass Word.Document.8}{\\*\\objdata 0105000002000000}}"
            "{\\*\\bkmkstart mark1}marked{\\*\\bkmkend mark1}\\par\r\n")
    rtf += "{\\footnote\\pard footnote text}{\\annotation\\pard note}\\par}"
    return rtf


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    rng = random.Random(20261214)
    for name, make in [("long_mixed_text", long_mixed_text), ("large_table", large_table),
                       ("deep_nesting", deep_nesting), ("pictures", pictures),
                       ("numbered_lists", numbered_lists), ("kept_groups", kept_groups)]:
        body = make(rng)
        if isinstance(body, str):
            body = body.encode("latin-1")
        with open(os.path.join(out, name + ".rtf"), "wb") as f:
            f.write(body)


if __name__ == "__main__":
    main()
