"""Minimal MPEG audio frame walker shared by the seed cutter and the damaged-stream generator."""

BITRATES = {
    # (mpeg1?, layer code) -> kbit/s by index; layer code: 3 = I, 2 = II, 1 = III
    (True, 3): [0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448],
    (True, 2): [0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384],
    (True, 1): [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320],
    (False, 3): [0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256],
    (False, 2): [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160],
    (False, 1): [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160],
}
RATES = {3: [44100, 48000, 32000], 2: [22050, 24000, 16000], 0: [11025, 12000, 8000]}


def parse_header(b, i):
    """Returns a dict for a plausible header at byte i, else None."""
    if i + 4 > len(b) or b[i] != 0xFF or (b[i + 1] & 0xE0) != 0xE0:
        return None
    ver = (b[i + 1] >> 3) & 3
    layer = (b[i + 1] >> 1) & 3
    bri = b[i + 2] >> 4
    sri = (b[i + 2] >> 2) & 3
    if ver == 1 or layer == 0 or bri == 15 or sri == 3:
        return None
    pad = (b[i + 2] >> 1) & 1
    mpeg1 = ver == 3
    fs = RATES[ver][sri]
    h = dict(ver=ver, layer=layer, bri=bri, sri=sri, pad=pad, fs=fs,
             crc=not (b[i + 1] & 1), mode=b[i + 3] >> 6, length=None)
    if bri:
        br = BITRATES[(mpeg1, layer if mpeg1 or layer == 3 else 1)][bri] * 1000
        if layer == 3:
            h["length"] = (12 * br // fs + pad) * 4
        elif layer == 1 and not mpeg1:
            h["length"] = 72 * br // fs + pad
        else:
            h["length"] = 144 * br // fs + pad
    return h


def frames(b):
    """Yields (offset, length, header) for the frames of a clean stream; free format
    lengths are measured to the next header with the same fixed fields."""
    i = 0
    while i < len(b):
        h = parse_header(b, i)
        if not h:
            i += 1
            continue
        n = h["length"]
        if n is None:
            j = i + 4
            while j < len(b):
                g = parse_header(b, j)
                if g and g["ver"] == h["ver"] and g["layer"] == h["layer"] and g["sri"] == h["sri"] and g["bri"] == 0:
                    break
                j += 1
            n = j - i
        yield i, n, h
        i += n
