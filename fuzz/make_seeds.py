#!/usr/bin/env python3
"""Writes the fuzzers' seed corpora from the worked examples."""
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))

rates = ["4.1234", "3,9876", "12.34", "9.99", "0.5", "0", "", "-", "-.5", "1-2",
         "4.1234.", "5.", ".5", "1..2", "12,3,4", "1a.2", "abc", "1 2", "1 .5", "  7",
         "7 ", "12  ", "123456", "4.12345", "4.0123."]
seeds = {
    "command_line": ["tablica 2 5 4.1234 4.2345", 'p "USB " 3', 'p "" 5', 'p a"b c"d',
                     'p "x y', '"C:\\Program Files\\tablica.exe" 0 5', "p \x81 b", 'p "\x81" x" y',
                     "a\x01b\x1fc d", 'p """a b"'],
    "integer": ["0", "5", "033", "+2", "-1", "   4", "2147483647", "-2147483648", "2147483648",
                "$A", "x0A", "0x0a", "$FFFFFFFF", "-$1", "$000000000FFFFFFFF", "$100000000",
                "", "+", "$", "0x", "4 ", "4.0", "\t4", "USB", "usb", "Usb", "USB "],
    "frame": [bytes([4]) + b"4.1234\xff4.2345", bytes([31]) + b"3,9876\xff4.0123.",
              bytes([32]), bytes([37])] + [bytes([i % 32]) + r.encode() + b"\xff" + r.encode()
                                           for i, r in enumerate(rates)],
}


def record(description, serial):
    return serial.ljust(16, b"\0")[:16] + description.ljust(64, b"\0")[:64]


def boards(reported, written_back, capacity, flags, records):
    return struct.pack("<IIbB", reported, written_back, capacity, flags) + b"".join(records)


board = record(b"Tablica kursow", b"QV000001")
seeds["find_boards"] = [
    boards(1, 1, 1, 0, [board]),
    boards(2, 2, 1, 0, [record(b"Other", b"A"), board]),
    boards(2, 2, 2, 0, [board, record(b"Tablica kursow", b"B")]),
    boards(1, 1000, 1, 0, [board]),
    boards(1, 0xFFFFFFFF, 2, 0, [board]),
    boards(0, 0, 1, 0, []),
    boards(1, 1, 0, 0, [board]),
    boards(1, 1, 1, 1, [board]),
    boards(1, 1, 1, 2, [board]),
    boards(1, 1, 1, 4, [board]),
    boards(1, 1, 1, 0x80, [board]),
    boards(1, 1, 1, 0, [record(b"Tablica kursow".ljust(64, b"x"), b"0123456789ABCDEF")]),
]



def table(payload, layout=b"", rows=8, with_layout=False):
    """An input of fuzz_rates: the board's rows, the layout, the payload."""
    return bytes([(rows - 1) | (0x20 if with_layout else 0), len(layout)]) + layout + payload


def utf16(text):
    return b"\xff\xfe" + text.encode("utf-16-le")


def read(*path):
    with open(os.path.join(here, "..", *path), "rb") as f:
        return f.read()


spreadsheets = os.path.join(here, "..", "tests", "fixtures", "spreadsheets")
layout = read("examples", "waluty.txt")
forty = b"".join(b"%d;1,00;1,10\n" % row for row in range(1, 41))
seeds["rates"] = [table(read("tests", "fixtures", "spreadsheets", name))
                  for name in sorted(os.listdir(spreadsheets)) if name != "remake.sh"] + [
    table(read("examples", "kursy.csv")),
    table(read("examples", "kursy-waluty.csv"), layout, with_layout=True),
    table(read("examples", "kursy-waluty.csv"), layout),
    table(b"kod;kupno;sprzedaz\nusd;1;2\nEur 3 4\n7;5;6\nGBP;1;1\n",
          b"# kody\nUSD 1\r\neur 2  # euro\n\tCHF\t32\n", rows=32, with_layout=True),
    table(b"USD;1;2\n1;3;4\n", b"USD 1\nEUR 1\nusd 3\nUSD\nPL1 4\nCHF 33\nGBP x\nJPY 2 3\n",
          with_layout=True),
    # What the agent's tests publish to it: good, bad, wide, and hostile.
    table(b"1;4,10;4,20\n2;3,50;3,60\n3;5,00;5,10\n"),
    table(b"1;9,99;9,99\n2;zle;3,60\n"),
    table(utf16("1;4,11;4,21\r\n2;3,50;3,60\r\n")),
    table(b"1 7 7\n2 zle 2\n4 4 4\n", rows=3),
    table(b"2;4,1234;4,2345.\n32;0;-\n", rows=32),
    table(b"\x01\xc3(\xff\xfe\xfd garbage ;;;\n\n\x7f"),
    table(b"1;4,10;4,20\n2;3\x0050;3,60\n"),
    table(b"1" * (64 * 1024 + 1)),
    table(b"1 2 2\n" + b"#" * (64 * 1024 - 6)),
    table(forty, rows=32),
    table(b"1;4,10;4,20\n2;3,50;3,60\n3;5,00;5,10\n", rows=2),
]

for target, items in seeds.items():
    folder = os.path.join(here, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    for i, item in enumerate(items):
        data = item.encode("latin-1") if isinstance(item, str) else item
        with open(os.path.join(folder, f"seed-{i:02d}"), "wb") as f:
            f.write(data)
