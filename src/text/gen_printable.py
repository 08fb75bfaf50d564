#!/usr/bin/env python3
"""Writes the table of printable non-ASCII code points that text::Quote keeps.

Printable means what Unicode calls a letter, mark, number, punctuation or
symbol (general categories L*, M*, N*, P*, S*). Everything else above ASCII
(controls, format characters, separators, surrogates, private use and code
points not assigned) is left out and gets escaped. The ASCII space, the one
printable separator, is handled by the caller, as is the rest of ASCII.

Usage: gen_printable.py UnicodeData.txt OUTPUT
"""
import sys

PRINTABLE_CATEGORIES = ("L", "M", "N", "P", "S")


def printable_ranges(lines):
    """Sorted, merged [first, last] ranges of printable code points >= 0x80."""
    ranges = []
    range_start = None
    for line in lines:
        fields = line.rstrip("\n").split(";")
        if len(fields) < 3:
            continue
        code, name, category = int(fields[0], 16), fields[1], fields[2]
        # A range of code points is given as two lines, "<..., First>" and
        # "<..., Last>", which share one category.
        if name.endswith(", First>"):
            range_start = code
            continue
        first = code
        if name.endswith(", Last>"):
            if range_start is None:
                raise ValueError(f"range end without a start at {fields[0]}")
            first, range_start = range_start, None
        if code < 0x80 or not category.startswith(PRINTABLE_CATEGORIES):
            continue
        first = max(first, 0x80)
        if ranges and ranges[-1][1] + 1 >= first:
            ranges[-1][1] = max(ranges[-1][1], code)
        else:
            ranges.append([first, code])
    if range_start is not None:
        raise ValueError("range start without an end")
    return ranges


def main():
    source, output = sys.argv[1], sys.argv[2]
    with open(source, encoding="utf-8") as f:
        ranges = printable_ranges(f)
    rows = [f"    {{0x{a:04X}, 0x{b:04X}}}," for a, b in ranges]
    text = (
        "// Generated at build time from UnicodeData.txt by src/text/gen_printable.py.\n"
        "// The printable code points above ASCII: letters, marks, numbers, punctuation\n"
        "// and symbols, as sorted ranges that neither overlap nor touch.\n"
        "#pragma once\n\n"
        "namespace text {\n\n"
        "struct CodeRange {\n  char32_t first, last;\n};\n\n"
        "inline constexpr CodeRange kPrintableRanges[] = {\n" + "\n".join(rows) + "\n};\n\n"
        "}  // namespace text\n"
    )
    with open(output, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
