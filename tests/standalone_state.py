#!/usr/bin/env python3
"""Prints what the end-to-end test needs from the Standalone's saved settings: the plug-in
state's style, seed, whether the drawn wave is still the falling ramp it starts with, the riff
slots in use and the step locks."""
import struct
import sys
import xml.etree.ElementTree as ET

# The framework's own base64: its alphabet, little-endian bit order, "size." prefix.
ALPHABET = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"


def juce_base64(text):
    size, _, body = text.partition(".")
    value = 0
    for i, ch in enumerate(body):
        value |= ALPHABET.index(ch) << (6 * i)
    return value.to_bytes(int(size) + 1, "little")[: int(size)]


def main(path):
    settings = ET.parse(path).getroot()
    blob = next(v.get("val") for v in settings.iter("VALUE") if v.get("name") == "filterState")
    data = juce_base64(blob)
    magic, length = struct.unpack_from("<II", data)
    assert magic == 0x21324356, "not a plug-in state"
    state = ET.fromstring(data[8 : 8 + length].split(b"\0")[0].decode("utf-8"))
    params = {p.get("id"): float(p.get("value")) for p in state.iter("PARAM")}
    shape = struct.unpack("<512f", juce_base64(state.get("shape")))
    ramp = all(shape[i + 1] <= shape[i] + 1e-6 for i in range(511))
    slots = "".join(c for c in "ABCDEFGH" if state.get("slot" + c))
    print("style=%d seed=%s slots=%s locks=%s ramp=%s" % (int(params["style"]), state.get("seed"), slots or "-",
                                                       state.get("locks") or "-", "yes" if ramp else "no"))


if __name__ == "__main__":
    main(sys.argv[1])
