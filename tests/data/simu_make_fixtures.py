"""Makes the simu_* audio file fixtures (run by hand from tests/data; output committed).

simu_ref.raw holds the samples (22050 Hz, 2 channels, 16-bit little-endian, 220
frames); sox writes them as WAV, AIFF, AIFC and SND; the two hand-made files
carry the layouts that other writers use: an 18-byte fmt chunk and odd-sized
chunks with their pad bytes, and an AIFC with an odd-length compression name.
"""
import struct
import subprocess

RATE, CH = 22050, 2
RAW = ["-t", "raw", "-r", str(RATE), "-c", str(CH), "-b", "16", "-e", "signed-integer", "-L"]

subprocess.run(["sox", "-D", "-n", *RAW, "simu_ref.raw", "synth", "0.01", "sine", "440", "sine", "660"], check=True)
for name in ("simu_sox.wav", "simu_sox.aiff", "simu_sox.aifc", "simu_sox.au"):
    subprocess.run(["sox", "-D", *RAW, "simu_ref.raw", name], check=True)

samples = open("simu_ref.raw", "rb").read()


def chunk(cid, body, le=True):
    size = struct.pack("<I" if le else ">I", len(body))
    return cid + size + body + (b"\0" if len(body) & 1 else b"")


fmt18 = struct.pack("<HHIIHHH", 1, CH, RATE, RATE * CH * 2, CH * 2, 16, 0)
body = b"WAVE" + chunk(b"fmt ", fmt18) + chunk(b"junk", b"odd") + chunk(b"data", samples)
open("simu_fmt18.wav", "wb").write(b"RIFF" + struct.pack("<I", len(body)) + body)

big = bytearray(samples)
big[0::2], big[1::2] = samples[1::2], samples[0::2]
rate80 = bytes.fromhex("400DAC44000000000000")
comm = struct.pack(">hIh", CH, len(samples) // 4, 16) + rate80 + b"NONE" + b"\x03abc"
body = (b"AIFC" + chunk(b"FVER", struct.pack(">I", 0xA2805140), False) + chunk(b"ANNO", b"odd", False)
        + chunk(b"COMM", comm, False) + chunk(b"SSND", b"\0" * 8 + bytes(big), False))
open("simu_oddname.aifc", "wb").write(b"FORM" + struct.pack(">I", len(body)) + body)
