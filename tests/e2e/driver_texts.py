"""Expected console texts of nadri, shared by the driver end-to-end tests."""
import struct

BANNER = (
    "\n***    nadri V2.72 ISO/MPEG Audio Layer III Software Only Decoder ***\n"
    + "|" + " " * 68 + "|\n"
    + "|" + " " * 68 + "|\n"
    + "|" + " " * 68 + "|\n"
    + "*" * 70 + "\n"
)

USAGE = (
    "\nusage:    nadri bitstream [output] -switches "
    "\nswitches:  -h         display this help message"
    "\n           -fb xxx    begin decoding with frame xxx"
    "\n           -fn xxx    decode xxx frames"
    "\n           -sa        search again after loss of synchronization"
    "\n           -ff        search for free format bitstream"
    "\n           -snd       write file with SND-Header"
    "\n           -wav       write file with WAV-Header"
    "\n           -aif       write file with AIFF-Header"
    "\n           -aic       write file with AIFC-Header"
    "\n           -h24       write hex 24bit output"
    "\n           -ign       ignore error messages"
    "\n           -sti       read input from stdin"
    "\n           -sto       write output to stdout"
    "\n           -stw       write WAV output to stdout"
    "\n           -b24       write 24-bit integer samples"
    "\n           -f32       write 32-bit float samples"
    "\n           -gap       gapless: cut encoder delay and padding"
    "\n           -pt        play through damage: resynchronise, conceal, keep the timeline"
    "\n           -ss xxx    start the output at time xxx (seconds or [hh:]mm:ss)"
    "\n           -du xxx    end the output after time xxx"
    "\n           -inf       print stream information and tags, decode nothing"
    "\n           -jsn       with -inf: as one JSON object"
    "\n           -art xxx   write the cover picture to file xxx"
    "\n           -q         quiet: only error messages and warnings"
    "\n           -es        exit status 2 after damage or an early end"
    "\n           -a xxx     write ancillary data in file xxx"
    "\n           -aba       ancillary data is byte aligned"
    "\n           -avk       ancillary data in Vek mode"
    "\n"
)


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def counter(frames):
    return "".join("%5d\b\b\b\b\b" % i for i in range(10, frames + 1, 10))


def statistics(frames, samples, rate):
    seconds = f32(f32(f32(samples) / f32(rate)) * f32(frames)) if rate else 0.0
    return ("\nEOF !\nThe bitstream had %5d frames and played approx. %6.2f seconds.\n\nEOF !\n"
            % (frames, seconds))


def decoding(info, frames, samples, rate, hush=False):
    """The text of a run that synchronises at once and decodes to the end."""
    text = "\nNow decoding " + info
    if not hush:
        text += "\nframe no:" + counter(frames)
    return text + statistics(frames, samples, rate)


# Compliance streams: stream line, frames accepted, samples per frame, rate.
CONFORMANCE = {
    "l1-fl1": ("layer I, 32.0 kHz, 384 kbit/s, stereo", 48, 384, 32000),
    "l1-fl4": ("layer I, 32.0 kHz, 32 kbit/s, single_channel", 48, 384, 32000),
    "l2-fl10": ("layer II, 32.0 kHz, 192 kbit/s, stereo", 48, 1152, 32000),
    "l2-fl13": ("layer II, 32.0 kHz, 32 kbit/s, single_channel", 48, 1152, 32000),
    "l3-compl": ("layer III, 48.0 kHz, 64 kbit/s, single_channel", 216, 1152, 48000),
    "l3-hecommon": ("layer III, 44.1 kHz, 128 kbit/s, stereo", 29, 1152, 44100),
    "l3-si": ("layer III, 44.1 kHz, 64 kbit/s, single_channel", 117, 1152, 44100),
    "M2L3_compl24": ("layer III, 24.0 kHz, 128 kbit/s, single_channel", 211, 576, 24000),
}


def shifted(data, junk, bits):
    """data behind junk bytes, moved on by 0..7 further bits."""
    raw = bytes(junk) + data + b"\0"
    if bits == 0:
        return raw
    out = bytearray(len(raw) + 1)
    carry = 0
    for i, b in enumerate(raw):
        out[i] = (carry | (b >> bits)) & 0xFF
        carry = (b << (8 - bits)) & 0xFF
    out[len(raw)] = carry
    return bytes(out)
