#!/usr/bin/env python3
"""Gives a linked WebAssembly module the relaxed multiply-add's final opcode.

Debian's clang 14 writes f32x4.relaxed_madd with the opcode it had while the
proposal was drafted (0xfd 0xaf 0x01), which engines no longer take; the final
one is 0xfd 0x85 0x02, as long. The instructions are found by the
disassembler (so no immediate or data byte is touched), checked byte for
byte, and rewritten in place. Any other relaxed instruction is refused: its
old opcode would mean something else now.

usage: wasm_fused_opcode.py OBJDUMP MODULE.wasm
"""
import re
import subprocess
import sys

OLD, NEW = bytes.fromhex("fdaf01"), bytes.fromhex("fd8502")
# The relaxed instructions clang 14 knows, by its names for them.
RELAXED = re.compile(r"\b(f32x4\.fms|f64x2\.fm[as]|i\d+x\d+\.laneselect|relaxed_|q15mulr|dot_i8x16)")


def leb128(data, i):
    value = shift = 0
    while True:
        byte = data[i]
        i += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if byte < 0x80:
            return value, i


def code_section(data):
    i = 8
    while i < len(data):
        kind = data[i]
        size, start = leb128(data, i + 1)
        if kind == 10:
            return start
        i = start + size
    sys.exit("wasm_fused_opcode: the module has no code")


def main(objdump, path):
    data = bytearray(open(path, "rb").read())
    code = code_section(data)
    listing = subprocess.run([objdump, "-d", path], check=True, capture_output=True, text=True).stdout
    sites = 0
    for line in listing.splitlines():
        m = re.match(r"\s*([0-9a-f]+):((?: [0-9a-f]{2})+)\s+(\S+)", line)
        if not m:
            continue
        offset, mnemonic = code + int(m.group(1), 16), m.group(3)
        if mnemonic == "f32x4.fma":
            if data[offset : offset + 3] != OLD:
                sys.exit(f"wasm_fused_opcode: no f32x4.fma at {offset:#x}")
            data[offset : offset + 3] = NEW
            sites += 1
        elif RELAXED.search(mnemonic):
            sys.exit(f"wasm_fused_opcode: {mnemonic} at {offset:#x} has no known final opcode")
    if sites == 0:
        sys.exit("wasm_fused_opcode: no f32x4.fma in the module: was it built with -mrelaxed-simd?")
    open(path, "wb").write(data)
    print(f"wasm_fused_opcode: {sites} multiply-adds rewritten in {path}")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
