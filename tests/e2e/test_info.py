"""nadri -inf, -jsn and -art: stream information and tags of files that lame
tagged, and of tags built by hand where lame writes none (ID3v2.2,
unsynchronisation, extended header, footer, APEv2), read back through
Python's json module."""
import json
import os
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from everyday import burst_signal  # noqa: E402
from nadri_e2e import FolderCase, data, run_nadri, write_wav  # noqa: E402

# A picture for --ti: lame looks only at its first bytes.
COVER = b"\xff\xd8\xff\xe0\x00\x10JFIF\x00" + bytes(range(256)) * 3 + b"\xff\x00\xff\xe0\xff\xd9"


def syncsafe(n):
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])


def unsynchronised(b):
    return b.replace(b"\xff", b"\xff\x00")


def id3_frame(version, fid, body, flags=0):
    if version == 2:
        return fid + struct.pack(">I", len(body))[1:] + body
    size = syncsafe(len(body)) if version == 4 else struct.pack(">I", len(body))
    return fid + size + struct.pack(">H", flags) + body


def id3_tag(version, body, flags=0):
    head = b"ID3" + bytes([version, 0, flags]) + syncsafe(len(body))
    foot = b"3DI" + head[3:] if version == 4 and flags & 0x10 else b""
    return head + body + foot


def ape_tag(items, header=True):
    body = b""
    for key, value, binary in items:
        body += struct.pack("<II", len(value), 2 if binary else 0) + key + b"\0" + value

    def block(is_header):
        flags = (0x80000000 if header else 0) | (0x20000000 if is_header else 0)
        return b"APETAGEX" + struct.pack("<IIII", 2000, len(body) + 32, len(items), flags) + bytes(8)

    return (block(True) if header else b"") + body + block(False)


class Info(FolderCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.wav = cls.path("in.wav")
        write_wav(cls.wav, 44100, 2, burst_signal(44100, 2, seconds=2.0))
        with open(cls.path("cover.jpg"), "wb") as f:
            f.write(COVER)
        cls.plain = cls.lame("plain.mp3", "-b", "128", "--id3v2-only")

    @classmethod
    def lame(cls, name, *args):
        out = cls.path(name)
        subprocess.run(["lame", "--quiet", *args, cls.wav, out], check=True, cwd=cls.tmp.name)
        return out

    def info(self, path, *extra):
        p = run_nadri("-q", "-inf", "-jsn", *extra, path)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(p.stderr, b"")
        return json.loads(p.stdout.decode("utf-8"))  # strict: the bytes must be UTF-8

    def gapless_samples(self, path, channels):
        out = self.path("gap.raw")
        p = run_nadri("-q", "-gap", path, out)
        self.assertEqual(p.returncode, 0, p.stderr)
        return os.path.getsize(out) // (2 * channels)

    def test_lame_tags_in_every_form(self):
        tags = ["--tt", 'T\u00eftle "quoted" \\', "--ta", "\u00c4rtist \u266a", "--tl", "Album", "--ty", "2024",
                "--tc", "a comment", "--tn", "3/12", "--tg", "Rock", "--ti", "cover.jpg"]
        forms = {
            "default": [],
            "v2only": ["--id3v2-only"],
            "utf16": ["--id3v2-only", "--id3v2-utf16"],
            "latin1": ["--id3v2-only", "--id3v2-latin1"],
        }
        for form, switches in forms.items():
            with self.subTest(form=form):
                mp3 = self.lame(form + ".mp3", "-b", "128", *switches, *tags)
                j = self.info(mp3)
                t = j["tags"]
                self.assertEqual(t["title"], 'T\u00eftle "quoted" \\')
                # Latin-1 cannot hold the note: lame writes what it can there.
                if form != "latin1":
                    self.assertEqual(t["artist"], "\u00c4rtist \u266a")
                self.assertEqual((t["album"], t["year"], t["comment"], t["track"], t["genre"]),
                                 ("Album", "2024", "a comment", "3/12", "Rock"))
                self.assertEqual(len(j["pictures"]), 1)
                pic = j["pictures"][0]
                # lame gives its picture type 0 ("other"): -art takes it as the first one.
                self.assertEqual((pic["type"], pic["mime"], pic["size"]), (0, "image/jpeg", len(COVER)))
                art = self.path(form + ".jpg")
                p = run_nadri("-q", "-art", art, mp3)
                self.assertEqual(p.returncode, 0, p.stderr)
                with open(art, "rb") as f:
                    self.assertEqual(f.read(), COVER)
                self.assertEqual((j["layer"], j["version"], j["rate"], j["channels"]), (3, 1, 44100, 2))
                self.assertEqual((j["bitrate"], j["vbr"], j["bitrate_min"], j["bitrate_max"]), (128, False, 128, 128))
                self.assertTrue(j["encoder"].startswith("LAME"), j["encoder"])
                self.assertEqual(j["samples"], self.gapless_samples(mp3, 2))
                self.assertEqual(j["samples"], 88200)  # the encoder's input, sample for sample
                self.assertEqual(j["duration"], 2.0)
                self.assertTrue(j["exact"])
                self.assertEqual(j["damage"], {"sync_losses": 0, "bytes_skipped": 0})

    def test_id3v1_only_and_genre_number(self):
        mp3 = self.lame("v1.mp3", "-b", "96", "--id3v1-only", "--tt", "Only v1", "--tn", "7", "--tg", "Jazz")
        j = self.info(mp3)
        self.assertEqual(j["tags"]["title"], "Only v1")
        self.assertEqual(j["tags"]["track"], "7")
        self.assertEqual(j["tags"]["genre"], "Jazz")
        self.assertEqual(j["samples"], self.gapless_samples(mp3, 2))

    def test_vbr_average_and_record(self):
        mp3 = self.lame("vbr.mp3", "-V", "6", "--replaygain-accurate")
        j = self.info(mp3)
        self.assertTrue(j["vbr"])
        self.assertEqual(j["record"], "Xing")
        self.assertLess(j["bitrate_min"], j["bitrate"])
        self.assertLess(j["bitrate"], j["bitrate_max"])
        size = os.path.getsize(mp3)
        # The file also holds the Xing frame, and its frames the encoder's delay and padding.
        self.assertAlmostEqual(j["bitrate"], size * 8 / j["duration"] / 1000, delta=0.05 * j["bitrate"])
        self.assertEqual(j["samples"], self.gapless_samples(mp3, 2))
        self.assertIsInstance(j["replaygain_track_gain"], float)
        self.assertGreater(j["replaygain_track_peak"], 0.1)
        self.assertLessEqual(j["replaygain_track_peak"], 1.5)
        self.assertIsInstance(j["delay"], int)
        self.assertIsInstance(j["padding"], int)

    def audio(self):
        """The plain stream without its ID3v2 tag."""
        with open(self.plain, "rb") as f:
            b = f.read()
        if b[:3] == b"ID3":
            s = b[6:10]
            n = 10 + (s[0] << 21 | s[1] << 14 | s[2] << 7 | s[3])
            b = b[n:]
        return b

    def write(self, name, content):
        p = self.path(name)
        with open(p, "wb") as f:
            f.write(content)
        return p

    def test_hand_built_tags(self):
        audio = self.audio()
        pic = COVER
        cases = {
            "v22": (id3_tag(2, id3_frame(2, b"TT2", b"\0Old form") + id3_frame(2, b"TP1", b"\x01\xff\xfeX\0")
                            + id3_frame(2, b"TCO", b"\0(8)")
                            + id3_frame(2, b"PIC", b"\0PNG\x03small\0" + pic)) + audio,
                    {"title": "Old form", "artist": "X", "genre": "Jazz"}, (3, "image/png", "small")),
            "unsync_ext": (id3_tag(3, unsynchronised(struct.pack(">I", 6) + bytes(6)
                                                     + id3_frame(3, b"TIT2", b"\0\xffy")
                                                     + id3_frame(3, b"APIC", b"\0image/jpeg\0\x04back\0" + pic)),
                                   0x80 | 0x40) + audio,
                           {"title": "\u00ffy"}, (4, "image/jpeg", "back")),
            "v24_footer_ext": (id3_tag(4, syncsafe(6) + b"\x01\x00"
                                       + id3_frame(4, b"TIT2", b"\x03\xe2\x99\xaa UTF-8")
                                       + id3_frame(4, b"TPE1", b"\x02\x00B\x00\xe9")
                                       + id3_frame(4, b"TALB", b"\x01\xfe\xff\x00A\x00b")
                                       + id3_frame(4, b"APIC", syncsafe(len(pic) + 14)
                                                   + unsynchronised(b"\0image/jpeg\0\x03\0" + pic), 0x0003),
                                       0x40 | 0x10) + audio,
                               {"title": "\u266a UTF-8", "artist": "B\u00e9", "album": "Ab"}, (3, "image/jpeg", "")),
            "ape": (audio + ape_tag([(b"Title", b"ape title", False), (b"Album Artist", b"AA", False),
                                     (b"Cover Art (Front)", b"f.jpg\0" + pic, True)]),
                    {"title": "ape title", "album_artist": "AA"}, (3, "image/jpeg", "f.jpg")),
            "precedence": (id3_tag(3, id3_frame(3, b"TIT2", b"\0id3")) + audio
                           + ape_tag([(b"Title", b"ape", False), (b"Disc", b"2/2", False)])
                           + b"TAG" + b"v1".ljust(30, b"\0") + b"v1 artist".ljust(30, b"\0") + bytes(64) + b"\x01",
                           {"title": "id3", "disc": "2/2", "artist": "v1 artist", "genre": "Classic Rock"}, None),
        }
        for name, (content, fields, picture) in cases.items():
            with self.subTest(case=name):
                path = self.write(name + ".mp3", content)
                j = self.info(path)
                for k, v in fields.items():
                    self.assertEqual(j["tags"].get(k), v, k)
                if picture:
                    self.assertEqual(len(j["pictures"]), 1)
                    p = j["pictures"][0]
                    self.assertEqual((p["type"], p["mime"], p["description"], p["size"]),
                                     picture + (len(pic),))
                    art = self.path(name + ".art")
                    self.assertEqual(run_nadri("-q", "-art", art, path).returncode, 0)
                    with open(art, "rb") as f:
                        self.assertEqual(f.read(), pic)
                self.assertEqual(j["damage"], {"sync_losses": 0, "bytes_skipped": 0})
                self.assertEqual(j["samples"], 88200)

    def test_hostile_text_gives_valid_json(self):
        nasty = b"\0a\x01b\"c\\d\x7f\xff\xfe\xc3(\xed\xa0\x80\xe2\x80\xa8" + b"\x1b[31m"
        tag = id3_tag(3, id3_frame(3, b"TIT2", b"\x03" + nasty) + id3_frame(3, b"TPE1", b"\x01\xff\xfe\x00\xd8")
                      + id3_frame(3, b"COMM", b"\x00eng\0" + bytes(range(1, 256))))
        path = self.write("nasty.mp3", tag + self.audio())
        p = run_nadri("-q", "-inf", "-jsn", path)
        self.assertEqual(p.returncode, 0)
        j = json.loads(p.stdout.decode("utf-8"))
        self.assertIn("a\x01b\"c\\d", j["tags"]["title"])
        self.assertEqual(j["tags"]["artist"], "\ufffd")
        self.assertEqual(len(j["tags"]["comment"]), 255)
        # The text form keeps control characters off the terminal.
        p = run_nadri("-q", "-inf", path)
        self.assertEqual(p.returncode, 0)
        self.assertNotIn(b"\x1b", p.stdout)
        self.assertIn(b"Title:", p.stdout)

    def test_plain_text(self):
        # Nothing is decoded: an -a file is not even created.
        p = run_nadri("-inf", "-a", self.path("anc.bin"), data("sample.mp3"))
        self.assertFalse(os.path.exists(self.path("anc.bin")))
        self.assertEqual(p.returncode, 0)
        out = p.stdout.decode()
        for line in ("Stream:       MPEG-1 Layer III, 44100 Hz, joint stereo", "Bit rate:     96 kbit/s",
                     "Length:       0:00:03.000 (132300 samples, 116 frames)",
                     "Record:       Info, encoder LAME3.100, delay 576, padding 756", "Damage:       none"):
            self.assertIn(line + "\n", out)

    def test_damage_is_reported(self):
        audio = self.audio()
        cut = bytearray(audio[:20000] + b"\x00" * 333 + audio[20000:len(audio) - 200])
        j = self.info(self.write("damaged.mp3", bytes(cut)))
        self.assertGreater(j["damage"]["sync_losses"], 0)
        self.assertGreater(j["damage"]["bytes_skipped"], 333)
        self.assertFalse(j["exact"])

    def test_inputs_without_audio(self):
        text = self.write("text.mp3", b"just some text, no frames at all\n" * 40)
        cases = [
            (self.path("missing.mp3"), "\nfile %s not found\nNo such file or directory\n" % self.path("missing.mp3")),
            (self.tmp.name, "\nfile %s cannot be read\nIs a directory\n" % self.tmp.name),
            (text, "\nfile %s holds no MPEG audio frame\n" % text),
        ]
        for path, message in cases:
            with self.subTest(path=path):
                p = run_nadri("-q", "-inf", "-jsn", path)
                self.assertEqual(p.returncode, 1)
                self.assertEqual(p.stderr.decode(), message)
                self.assertEqual(p.stdout, b"")
        p = run_nadri("-q", "-art", self.path("none.jpg"), data("sample.mp3"))
        self.assertEqual(p.returncode, 1)
        self.assertFalse(os.path.exists(self.path("none.jpg")))

    def test_standard_input(self):
        with open(data("sample.mp3"), "rb") as f:
            p = run_nadri("-q", "-inf", "-jsn", "-sti", stdin=f.read())
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(json.loads(p.stdout)["samples"], 132300)


if __name__ == "__main__":
    unittest.main()
