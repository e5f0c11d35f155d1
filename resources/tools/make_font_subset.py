#!/usr/bin/env python3
"""Builds the embedded interface font: a subset of Debian's Noto Sans CJK SC
holding only the characters the interface shows, renamed to the family the
program asks for ("Noto Sans S Chinese Medium"). Characters outside the subset
are drawn by the system's fallback fonts.

Needs python3-fonttools and fonts-noto-cjk. Run: python3 make_font_subset.py
"""
import glob
import os
import sys

from fontTools import subset
from fontTools.ttLib import TTCollection

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, '..', '..'))
SOURCE = '/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc'
TARGET = os.path.join(ROOT, 'resources', 'font', 'NotoSansHans-Medium.otf')
FAMILY = 'Noto Sans S Chinese Medium'

# Texts built in code from pieces that are not in the translation files
# (status labels chosen by language) and a few common punctuation marks.
EXTRA = '检测到设备个未串口中文帮助最大化还原显示隐藏日志，。：；！？、（）【】《》“”‘’…—·↑↓←→'


def interface_text():
    files = glob.glob(os.path.join(ROOT, 'resources', 'language', '*.ts'))
    for folder in ('ui', 'burn', 'serial', 'app'):
        files += glob.glob(os.path.join(ROOT, folder, '*.ui'))
        files += glob.glob(os.path.join(ROOT, folder, '*.cpp'))
    text = EXTRA
    for f in files:
        with open(f, encoding='utf-8', errors='ignore') as fh:
            text += fh.read()
    chars = {c for c in text if ord(c) > 0x7f}
    chars.update(chr(c) for c in range(0x20, 0x7f))
    return ''.join(sorted(chars))


def main():
    collection = TTCollection(SOURCE)
    font = next(f for f in collection.fonts if f['name'].getDebugName(1) == 'Noto Sans CJK SC')
    options = subset.Options()
    options.layout_features = ['*']
    options.name_IDs = ['*']
    options.name_languages = [0x409]
    options.notdef_outline = True
    options.hinting = False
    options.desubroutinize = True
    sub = subset.Subsetter(options)
    sub.populate(text=interface_text())
    sub.subset(font)

    name = font['name']
    for nid, value in ((1, FAMILY), (2, 'Regular'), (4, FAMILY), (6, FAMILY.replace(' ', '')),
                       (16, FAMILY), (17, 'Regular')):
        name.removeNames(nameID=nid)
        name.setName(value, nid, 3, 1, 0x409)
        name.setName(value, nid, 1, 0, 0)
    if 'CFF ' in font:
        cff = font['CFF '].cff
        cff.fontNames = [FAMILY.replace(' ', '')]
        top = cff.topDictIndex[0]
        top.FamilyName = FAMILY
        top.FullName = FAMILY
    os.makedirs(os.path.dirname(TARGET), exist_ok=True)
    font.save(TARGET)
    print('%s: %d glyphs, %d bytes' % (TARGET, font['maxp'].numGlyphs, os.path.getsize(TARGET)))


if __name__ == '__main__':
    sys.exit(main())
