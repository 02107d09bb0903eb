#!/usr/bin/env python3
"""Writes core/src/unicode_tables.cpp, the program's Unicode character data:
simple lower and upper case, the unconditional full mappings of more than one
character, and the Cased, Case_Ignorable and Alphabetic properties with the
number categories (Nd, Nl, No).

Run by hand when the Unicode data changes, not by the build:

    apt-get install unicode-data
    python3 tools/generate_unicode_tables.py [UCD folder, default /usr/share/unicode]

It reads UnicodeData.txt, SpecialCasing.txt and DerivedCoreProperties.txt,
checks what the C++ code takes for granted about them (see check_assumptions)
and fails rather than write tables the code would read wrongly.

The tables are a three-level trie: the top level takes the code point's bits
above TOP_SHIFT, the middle level the bits between LEAF_SHIFT and TOP_SHIFT,
and a leaf holds one record number for each of the last LEAF_SHIFT bits.
Identical leaves and middle blocks are stored once. A record is a lower-case
delta, an upper-case delta and flag bits.
"""

import os
import re
import sys

MAX_CP = 0x10FFFF
N = MAX_CP + 1
TOP_SHIFT = 11
LEAF_SHIFT = 5

# Flag bits; the same values as in core/src/unicode_tables.hpp.
CASED = 1
CASE_IGNORABLE = 2
ALPHANUMERIC = 4
SPECIAL_LOWER = 8
SPECIAL_UPPER = 16

SOURCES = ("UnicodeData.txt", "SpecialCasing.txt", "DerivedCoreProperties.txt")


def fail(message):
    sys.exit("generate_unicode_tables: " + message)


def data_lines(path):
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                yield [field.strip() for field in line.split(";")]


def file_version(path):
    """The version in a data file's first line ("# SpecialCasing-15.0.0.txt")."""
    with open(path, encoding="utf-8") as f:
        m = re.match(r"#\s*\S+-(\d+\.\d+\.\d+)\.txt", f.readline())
    return m.group(1) if m else None


def read_unicode_data(folder):
    category = ["Cn"] * N
    lower = list(range(N))
    upper = list(range(N))
    first = None
    for f in data_lines(os.path.join(folder, "UnicodeData.txt")):
        cp = int(f[0], 16)
        if f[1].endswith(", First>"):
            first = cp
            continue
        if f[1].endswith(", Last>"):
            for c in range(first, cp + 1):
                category[c] = f[2]
            continue
        category[cp] = f[2]
        if f[12]:
            upper[cp] = int(f[12], 16)
        if f[13]:
            lower[cp] = int(f[13], 16)
    return category, lower, upper


def read_properties(folder, wanted):
    props = {name: set() for name in wanted}
    for f in data_lines(os.path.join(folder, "DerivedCoreProperties.txt")):
        if f[1] not in props:
            continue
        start, _, end = f[0].partition("..")
        props[f[1]].update(range(int(start, 16), int(end or start, 16) + 1))
    for name, cps in props.items():
        if not cps:
            fail("no %s in DerivedCoreProperties.txt" % name)
    return props


def read_special_casing(folder, lower, upper):
    """The unconditional full mappings that differ from the simple ones, and
    the conditions of the others."""
    special_lower, special_upper, conditional = {}, {}, []
    for f in data_lines(os.path.join(folder, "SpecialCasing.txt")):
        cp = int(f[0], 16)
        full_lower = [int(x, 16) for x in f[1].split()]
        full_upper = [int(x, 16) for x in f[3].split()]
        if len(f) > 4 and f[4]:
            conditional.append((cp, f[4]))
            continue
        if full_lower != [lower[cp]]:
            special_lower[cp] = full_lower
        if full_upper != [upper[cp]]:
            special_upper[cp] = full_upper
    return special_lower, special_upper, conditional


def full_lower_of(cp, lower, special_lower):
    return special_lower.get(cp, [lower[cp]])


def check_assumptions(lower, upper, special_lower, special_upper, conditional, props):
    # Final_Sigma on U+03A3 is the one context rule without a language; the
    # others belong to Lithuanian, Turkish and Azeri, which this program does
    # not apply. A new language-neutral rule needs code.
    neutral = [(cp, c) for cp, c in conditional if not re.match(r"[a-z]{2}(\s|$)", c)]
    if neutral != [(0x3A3, "Final_Sigma")]:
        fail("unexpected context rules without a language: %r" % neutral)
    if lower[0x3A3] != 0x3C3:
        fail("capital sigma no longer lowers to U+03C3")
    # The ASCII fast paths: only A-Z and a-z change, and stay ASCII.
    for cp in range(0x80):
        want_lower = cp + 32 if 0x41 <= cp <= 0x5A else cp
        want_upper = cp - 32 if 0x61 <= cp <= 0x7A else cp
        if (full_lower_of(cp, lower, special_lower) != [want_lower]
                or special_upper.get(cp, [upper[cp]]) != [want_upper]):
            fail("ASCII character U+%04X maps outside A-Z/a-z" % cp)
    # The in-place search of an ASCII query skips non-ASCII characters except
    # these two, whose lower case holds ASCII letters.
    to_ascii = sorted(cp for cp in range(0x80, N)
                      if any(c < 0x80 for c in full_lower_of(cp, lower, special_lower)))
    if to_ascii != [0x130, 0x212A]:
        fail("non-ASCII characters with ASCII in their lower case: %s"
             % ", ".join("U+%04X" % cp for cp in to_ascii))
    # Mappings stay within Unicode scalar values.
    for table in (lower, upper):
        for cp, m in enumerate(table):
            if m != cp and (m > MAX_CP or 0xD800 <= m <= 0xDFFF):
                fail("U+%04X maps to U+%04X" % (cp, m))
    if not (0x3A3 in props["Cased"] and 0x3A3 not in props["Case_Ignorable"]):
        fail("capital sigma must be cased and not case-ignorable")


def build_records(category, lower, upper, special_lower, special_upper, props):
    numbers = {"Nd", "Nl", "No"}
    cased, ignorable, alphabetic = props["Cased"], props["Case_Ignorable"], props["Alphabetic"]
    records, record_of = [], {}
    per_cp = bytearray(N)
    for cp in range(N):
        flags = 0
        if cp in cased:
            flags |= CASED
        if cp in ignorable:
            flags |= CASE_IGNORABLE
        if cp in alphabetic or category[cp] in numbers:
            flags |= ALPHANUMERIC
        if cp in special_lower:
            flags |= SPECIAL_LOWER
        if cp in special_upper:
            flags |= SPECIAL_UPPER
        record = (lower[cp] - cp, upper[cp] - cp, flags)
        if record not in record_of:
            record_of[record] = len(records)
            records.append(record)
        per_cp[cp] = record_of[record]
    if len(records) > 256:
        fail("%d records do not fit the leaves' bytes" % len(records))
    if records[0] != (0, 0, 0):
        fail("U+0000 must have the empty record")
    return records, per_cp


def dedupe(blocks):
    unique, index_of, indices = [], {}, []
    for block in blocks:
        if block not in index_of:
            index_of[block] = len(unique)
            unique.append(block)
        indices.append(index_of[block])
    return unique, indices


def build_trie(per_cp):
    leaf_size = 1 << LEAF_SHIFT
    mid_size = 1 << (TOP_SHIFT - LEAF_SHIFT)
    leaves, leaf_index = dedupe(bytes(per_cp[i:i + leaf_size]) for i in range(0, N, leaf_size))
    mids, top = dedupe(tuple(leaf_index[i:i + mid_size])
                       for i in range(0, len(leaf_index), mid_size))
    if len(mids) > 256 or len(leaves) > 65536:
        fail("trie levels too large")
    return top, mids, leaves


def utf8_literal(cps):
    return '"' + "".join("\\x%02X" % b for b in "".join(map(chr, cps)).encode("utf-8")) + '"'


def numbers(values, width):
    per_line = 98 // (width + 1)
    items = ["%*d," % (width, v) for v in values]
    return ["  " + "".join(items[i:i + per_line]) for i in range(0, len(items), per_line)]


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/unicode"
    versions = {name: file_version(os.path.join(folder, name)) for name in SOURCES[1:]}
    if None in versions.values() or len(set(versions.values())) != 1:
        fail("the data files name different or no versions: %r" % versions)
    version = versions[SOURCES[1]]

    category, lower, upper = read_unicode_data(folder)
    props = read_properties(folder, ("Cased", "Case_Ignorable", "Alphabetic"))
    special_lower, special_upper, conditional = read_special_casing(folder, lower, upper)
    check_assumptions(lower, upper, special_lower, special_upper, conditional, props)
    records, per_cp = build_records(category, lower, upper, special_lower, special_upper, props)
    top, mids, leaves = build_trie(per_cp)

    specials = sorted(set(special_lower) | set(special_upper))
    out = []
    out.append("// Generated by tools/generate_unicode_tables.py from Debian's unicode-data,")
    out.append("// Unicode %s: %s." % (version, ", ".join(SOURCES)))
    out.append("// Do not edit. To regenerate: apt-get install unicode-data, then")
    out.append("// python3 tools/generate_unicode_tables.py")
    out.append("// clang-format off")
    out.append('#include "core/src/unicode_tables.hpp"')
    out.append("")
    out.append("namespace kvx::unicode_data {")
    out.append("")
    out.append('const char kVersion[] = "%s";' % version)
    out.append("")
    out.append("static_assert(kTopShift == %d && kLeafShift == %d, \"regenerate the tables\");"
               % (TOP_SHIFT, LEAF_SHIFT))
    out.append("static_assert(kCased == %d && kCaseIgnorable == %d && kAlphanumeric == %d &&"
               % (CASED, CASE_IGNORABLE, ALPHANUMERIC))
    out.append("              kSpecialLower == %d && kSpecialUpper == %d, \"regenerate the tables\");"
               % (SPECIAL_LOWER, SPECIAL_UPPER))
    out.append("")
    out.append("// {lower-case delta, upper-case delta, flags}")
    out.append("const Record kRecords[%d] = {" % len(records))
    out.extend("  {%d, %d, %d}," % r for r in records)
    out.append("};")
    out.append("")
    out.append("const uint8_t kTop[%d] = {" % len(top))
    out.extend(numbers(top, 3))
    out.append("};")
    out.append("")
    out.append("const uint16_t kMiddle[%d] = {" % (len(mids) << (TOP_SHIFT - LEAF_SHIFT)))
    out.extend(numbers([i for m in mids for i in m], 4))
    out.append("};")
    out.append("")
    out.append("const uint8_t kLeaves[%d] = {" % (len(leaves) << LEAF_SHIFT))
    out.extend(numbers([r for leaf in leaves for r in leaf], 3))
    out.append("};")
    out.append("")
    out.append("// Full mappings of more than one character, or of one other than the")
    out.append("// simple mapping; nullptr where the simple mapping holds.")
    out.append("const Special kSpecials[%d] = {" % len(specials))
    for cp in specials:
        lo = utf8_literal(special_lower[cp]) if cp in special_lower else "nullptr"
        up = utf8_literal(special_upper[cp]) if cp in special_upper else "nullptr"
        mapping = "  // lower %s, upper %s" % tuple(
            " ".join("%04X" % c for c in table[cp]) if cp in table else "simple"
            for table in (special_lower, special_upper))
        out.append("  {0x%04X, %s, %s},%s" % (cp, lo, up, mapping))
    out.append("};")
    out.append("const unsigned kSpecialCount = sizeof(kSpecials) / sizeof(kSpecials[0]);")
    out.append("")
    out.append("}  // namespace kvx::unicode_data")

    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    target = os.path.join(root, "core", "src", "unicode_tables.cpp")
    with open(target, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")
    size = (len(records) * 12 + len(top) + (len(mids) << (TOP_SHIFT - LEAF_SHIFT)) * 2
            + (len(leaves) << LEAF_SHIFT))
    print("wrote %s: Unicode %s, %d records, %d middle blocks, %d leaves, %d specials, "
          "%d bytes of tables" % (os.path.relpath(target, root), version, len(records),
                                  len(mids), len(leaves), len(specials), size))


if __name__ == "__main__":
    main()
