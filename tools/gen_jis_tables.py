#!/usr/bin/env python3
"""Writes platform/codepage_932_tables.cpp: the two-level Shift-JIS tables.

g_jisToUnicode and g_unicodeToJis are the engine's tables, keyed and valued
by JIS codes. g_sjisToUnicode and g_unicodeToSjis hold the same mappings with
the Shift-JIS code arithmetic already applied and '?' in place of no mapping,
so that the converters need one lookup and no test per character.

Run by hand when the rules below change; the build never runs it. The
character data comes from Python's standard codecs: "cp932" for the values
Windows code page 932 gives the JIS X 0208 rows and the NEC row, "euc_jp"
(three-byte 0x8F sequences) for JIS X 0212, whose characters fill some
empty JIS X 0208 cells.

    tools/gen_jis_tables.py > platform/codepage_932_tables.cpp
"""
import sys

# NEC row cells that repeat symbols of row 0x22; they stay empty so that the
# symbols keep one code.
NEC_DUPLICATES = set(range(0x2D70, 0x2D73)) | set(range(0x2D75, 0x2D78)) | set(range(0x2D7A, 0x2D7D))
# Rows whose empty cells take the JIS X 0212 character of the same code.
FILL_ROWS = (0x22, 0x26, 0x27, 0x29, 0x2A, 0x2B, 0x4F)
# JIS X 0212 TILDE stays empty: its character already has the codes 0x7E
# (U+007E) and 0x2141 (U+FF5E), whichever mapping of it one follows.
FILL_SKIPPED = {0x2237}
FILL_COUNT = 308
DECODE_PAGES = 83
# Encodings beyond the inverse of the decoding table.
EXTRA_ENCODINGS = {
    0x00A2: 0x2171, 0x00A3: 0x2172, 0x00AC: 0x224C, 0x2016: 0x2142,
    0x301C: 0x2141, 0x00A5: 0x005C, 0x203E: 0x007E,
}


def jis_to_sjis(code):
    row, cell = code >> 8, code & 0xFF
    s1 = ((row - 0x21) >> 1) + 0x81 + (0x40 if row >= 0x5F else 0)
    s2 = cell + (0x1F if row & 1 else 0x7D)
    if s2 >= 0x7F:
        s2 += 1
    return bytes((s1, s2))


def sjis_to_jis(code):
    """The Shift-JIS -> JIS arithmetic on 16-bit codes, for any code."""
    if code < 0x100:
        return code
    lead, trail = code >> 8, code & 0xFF
    row = 2 * lead - (0xE1 if lead < 0xA0 else 0x161)
    if trail >= 0x80:
        trail -= 1
    if trail >= 0x9E:
        row, cell = row + 1, trail - 0x7D
    else:
        cell = trail - 0x1F
    return (row & 0xFF) << 8 | (cell & 0xFF)


def is_lead_byte(b):
    return 0x81 <= b <= 0x9F or 0xE0 <= b <= 0xFC


def by_sjis(decoding):
    """Single bytes as they are, then every lead byte with every trail byte."""
    table = {k: v for k, v in decoding.items() if k < 0x100}
    for lead in filter(is_lead_byte, range(0x100)):
        for trail in range(0x100):
            unit = decoding.get(sjis_to_jis(lead << 8 | trail))
            if unit:
                table[lead << 8 | trail] = unit
    return table


def decode_one(data, codec):
    try:
        text = data.decode(codec)
    except UnicodeDecodeError:
        return None
    if len(text) != 1 or ord(text) > 0xFFFF:
        return None
    return ord(text)


def jis_to_sjis_code(code):
    data = jis_to_sjis(code)
    return data[0] << 8 | data[1]


def jis_codes(rows):
    for row in rows:
        for cell in range(0x21, 0x7F):
            yield row << 8 | cell


def build_decoding():
    table = {}
    fill = set()
    for b in range(0x01, 0x80):
        table[b] = b
    table[0x80] = 0x0080
    table[0xA0] = 0xF8F0
    for b in range(0xA1, 0xE0):
        table[b] = 0xFF61 + b - 0xA1
    for b in (0xFD, 0xFE, 0xFF):
        table[b] = 0xF8F1 + b - 0xFD
    for code in jis_codes(range(0x21, 0x75)):
        if code in NEC_DUPLICATES:
            continue
        value = decode_one(jis_to_sjis(code), "cp932")
        if value is not None:
            table[code] = value
    # Outside the NEC row, code page 932 holds exactly JIS X 0208 here.
    for code in jis_codes(r for r in range(0x21, 0x75) if r != 0x2D):
        in_0208 = decode_one(bytes((code >> 8 | 0x80, code & 0xFF | 0x80)), "euc_jp") is not None
        assert in_0208 == (code in table), hex(code)
    for code in jis_codes((0x7F,)):
        table[code] = 0xE000 + (code & 0xFF) - 0x21
    for code in jis_codes(FILL_ROWS):
        if code in table or code in FILL_SKIPPED:
            continue
        value = decode_one(bytes((0x8F, code >> 8 | 0x80, code & 0xFF | 0x80)), "euc_jp")
        if value is not None:
            table[code] = value
            fill.add(code)
    assert len(fill) == FILL_COUNT, len(fill)
    assert len({k >> 8 for k in table}) == DECODE_PAGES
    return table, fill


def build_encoding(decoding, fill):
    table = {}
    for code, unit in sorted(decoding.items()):
        if unit not in table:
            table[unit] = code
            continue
        # The one character with two codes: NUMERO SIGN is both the JIS X
        # 0212 cell 0x2271 and the NEC code 0x2D62, which wins.
        assert unit == 0x2116 and table[unit] in fill, (hex(unit), hex(table[unit]), hex(code))
        table[unit] = code
    for unit, code in EXTRA_ENCODINGS.items():
        assert unit not in table, hex(unit)
        table[unit] = code
    assert table[0x2116] == 0x2D62
    return table


def emit_pages(out, prefix, table, absent):
    for page in sorted({k >> 8 for k in table}):
        out.append(f"const uint16_t {prefix}{page:02X}[256] = {{")
        values = [table.get(page << 8 | low, absent) for low in range(256)]
        for i in range(0, 256, 8):
            out.append("    " + ", ".join(f"0x{v:04X}" for v in values[i:i + 8]) + ",")
        out.append("};")


def emit_directory(out, name, prefix, table, missing_page):
    pages = {k >> 8 for k in table}
    out.append(f"const uint16_t* const {name}[256] = {{")
    for i in range(0, 256, 4):
        cells = [f"{prefix}{p:02X}" if p in pages else missing_page for p in range(i, i + 4)]
        out.append("    " + ", ".join(cells) + ",")
    out.append("};")


QUESTION = 0x3F


def main():
    decoding, fill = build_decoding()
    encoding = build_encoding(decoding, fill)
    # Converter tables: NUL stays NUL, every other absent key reads '?'.
    sjis_decoding = {0: 0, **by_sjis(decoding)}
    sjis_encoding = {0: 0, **{u: c if c < 0x100 else jis_to_sjis_code(c) for u, c in encoding.items()}}
    assert all(sjis_to_jis(jis_to_sjis_code(c)) == c for c in encoding.values() if c >= 0x100)
    out = [
        "// Generated by tools/gen_jis_tables.py; do not edit.",
        "//",
        "// Two-level tables: the high byte of a key picks one of 256 pages, the",
        "// low byte a 16-bit value in it.",
        "// g_jisToUnicode: key = JIS code (row * 256 + cell) or single byte,",
        "// value = UTF-16 unit. g_unicodeToJis: the inverse, plus the encodings",
        "// of the look-alikes that code page 932 replaced. In both a null page or",
        "// a 0 value is no mapping.",
        "// g_sjisToUnicode and g_unicodeToSjis: the same mappings with Shift-JIS",
        "// codes (lead * 256 + trail, or a single byte) in place of JIS codes, for",
        "// the converters: every trail byte of a lead byte has its entry, no page",
        "// is null, and no mapping reads '?' (0x3F); key 0 gives 0.",
        '#include "platform/codepage_932.h"',
        "",
        "namespace platform {",
        "",
        "namespace {",
        "",
        "const uint16_t kUnmappedPage[256] = {",
    ]
    for i in range(0, 256, 8):
        out.append("    " + ", ".join([f"0x{QUESTION:04X}"] * 8) + ",")
    out.append("};")
    emit_pages(out, "kJisDecode", decoding, 0)
    emit_pages(out, "kJisEncode", encoding, 0)
    emit_pages(out, "kSjisDecode", sjis_decoding, QUESTION)
    emit_pages(out, "kSjisEncode", sjis_encoding, QUESTION)
    out += ["", "}  // namespace", ""]
    emit_directory(out, "g_jisToUnicode", "kJisDecode", decoding, "nullptr")
    out.append("")
    emit_directory(out, "g_unicodeToJis", "kJisEncode", encoding, "nullptr")
    out.append("")
    emit_directory(out, "g_sjisToUnicode", "kSjisDecode", sjis_decoding, "kUnmappedPage")
    out.append("")
    emit_directory(out, "g_unicodeToSjis", "kSjisEncode", sjis_encoding, "kUnmappedPage")
    out += ["", "}  // namespace platform", ""]
    sys.stdout.write("\n".join(out))


if __name__ == "__main__":
    main()
