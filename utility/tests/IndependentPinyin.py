#!/usr/bin/env python3
"""An independent reading of the GB2312 Chinese characters, for the pinyin
tests: prints "<GBK hex> <reading>" for every character of the rows
0xB0..0xF7, the reading being the first kMandarin value of the Unicode Han
database with its tone marks taken off by a table of the marked vowels (not
by Unicode decomposition, as the generator does) and u-umlaut written v.

Usage: IndependentPinyin.py <Unihan_Readings.txt[.bz2]>
"""
import bz2
import sys

TONES = {
    'ā': 'a', 'á': 'a', 'ǎ': 'a', 'à': 'a', 'ē': 'e', 'é': 'e', 'ě': 'e', 'è': 'e',
    'ī': 'i', 'í': 'i', 'ǐ': 'i', 'ì': 'i', 'ō': 'o', 'ó': 'o', 'ǒ': 'o', 'ò': 'o',
    'ū': 'u', 'ú': 'u', 'ǔ': 'u', 'ù': 'u', 'ǖ': 'v', 'ǘ': 'v', 'ǚ': 'v', 'ǜ': 'v',
    'ü': 'v', 'ń': 'n', 'ň': 'n', 'ǹ': 'n', 'ḿ': 'm', 'ê': 'e', 'ế': 'e', 'ề': 'e',
    'ê̄': 'e', 'ê̌': 'e',
}


def main():
    path = sys.argv[1]
    opener = bz2.open if path.endswith('.bz2') else open
    readings = {}
    with opener(path, 'rt', encoding='utf-8') as f:
        for line in f:
            if '\tkMandarin\t' not in line:
                continue
            code, _, value = line.rstrip('\n').split('\t')
            readings[int(code[2:], 16)] = value.split()[0]
    out = []
    for lead in range(0xB0, 0xF8):
        for trail in range(0xA1, 0xFF):
            try:
                ch = bytes([lead, trail]).decode('gb2312')
            except UnicodeDecodeError:
                continue
            reading = readings.get(ord(ch))
            if reading is None:
                continue
            plain = ''.join(TONES.get(c, c) for c in reading).replace('\u0304', '').replace('\u030c', '')
            out.append('%02X%02X %s' % (lead, trail, plain))
    sys.stdout.write('\n'.join(out) + '\n')


if __name__ == '__main__':
    main()
