#!/usr/bin/env python3
"""Prints the scrambled byte tables of host/storage/scrambled_names.cpp.

Each name is stored as bytes XOR-ed with an xorshift keystream so that it does
not appear as plain text in the executable. For every byte the 64-bit state s
is stepped (s ^= s << 13; s ^= s >> 7; s ^= s << 17) and the byte is XOR-ed
with bits 24..31 of s. A "mixed" entry starts from seed ^ MIX_CONSTANT (1 when
that is 0) instead of the seed itself.

Usage:
  scramble_names.py IDENT=TEXT:SEED[:mixed] ...

Example:
  scramble_names.py kSessionFile=session.sealed:0x5be0cd19137e2179:mixed

Changing a text or a seed of an existing entry orphans files and key-store
items already written under the old name: add new entries, never edit old ones.
"""
import sys

MASK = (1 << 64) - 1
MIX_CONSTANT = 0x9E3779B97F4A7C15  # must equal kMixConstant in scrambled_names.h


def start_state(seed, mixed):
    s = (seed ^ MIX_CONSTANT) if mixed else seed
    s &= MASK
    return s if s != 0 else 1


def keystream(seed, mixed, length):
    s = start_state(seed, mixed)
    for _ in range(length):
        s ^= (s << 13) & MASK
        s ^= s >> 7
        s ^= (s << 17) & MASK
        yield (s >> 24) & 0xFF


def scramble(text, seed, mixed):
    data = text.encode("utf-8")
    return bytes(b ^ k for b, k in zip(data, keystream(seed, mixed, len(data))))


def parse(arg):
    ident, rest = arg.split("=", 1)
    parts = rest.rsplit(":", 2)
    mixed = False
    if len(parts) == 3 and parts[2] == "mixed":
        text, seed_text = parts[0], parts[1]
        mixed = True
    else:
        text, seed_text = rest.rsplit(":", 1)
    seed = int(seed_text, 0)
    if not 0 < seed <= MASK:
        raise SystemExit(f"{ident}: the seed must be a non-zero 64-bit value")
    return ident, text, seed, mixed


def main(argv):
    if not argv:
        print(__doc__)
        return 2
    for arg in argv:
        ident, text, seed, mixed = parse(arg)
        table = scramble(text, seed, mixed)
        # Scrambling is its own inverse: check the table reveals the text.
        assert bytes(b ^ k for b, k in zip(table, keystream(seed, mixed, len(table)))).decode() == text
        body = ", ".join(f"0x{b:02x}" for b in table)
        print(f"// {len(table)} bytes")
        print(f"constexpr std::uint8_t {ident}Table[] = {{{body}}};")
        print(f"constexpr ScrambledName {ident}{{{ident}Table, 0x{seed:016x}ULL, {'true' if mixed else 'false'}}};")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
