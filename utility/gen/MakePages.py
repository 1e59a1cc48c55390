#!/usr/bin/env python3
"""Prepares the utility library's pages: the reading-mode page head in code
page 936, and the picture slide-show kit as a zip container.

Usage: MakePages.py <reader page (UTF-8)> <kit folder> <picture folder> <output folder>

Writes ReaderDlg.htm (the page in code page 936) and SHOWPICZIP.zip (css/ and
js/ of the kit, with the kit's pictures in js/images/).
"""
import os
import sys
import zipfile


def main():
    reader, kit, pictures, out = sys.argv[1:5]
    os.makedirs(out, exist_ok=True)
    text = open(reader, encoding='utf-8').read()
    with open(os.path.join(out, 'ReaderDlg.htm'), 'wb') as f:
        f.write(text.encode('gbk'))
    entries = []
    for folder in ('css', 'js'):
        for name in sorted(os.listdir(os.path.join(kit, folder))):
            entries.append((folder + '/' + name, os.path.join(kit, folder, name)))
    for name in ('prev.gif', 'next.gif', 'close.gif', 'loading.gif'):
        entries.append(('js/images/' + name, os.path.join(pictures, name)))
    with zipfile.ZipFile(os.path.join(out, 'SHOWPICZIP.zip'), 'w') as z:
        for arcname, path in entries:
            info = zipfile.ZipInfo(arcname, date_time=(2000, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(path, 'rb') as f:
                z.writestr(info, f.read())


if __name__ == '__main__':
    main()
