"""MPEG audio (Layers I, II and III) decoded into numpy arrays.

    >>> import nadri
    >>> pcm, rate = nadri.decode("song.mp3")          # float32, shape (samples, channels)
    >>> with nadri.Decoder("song.mp3") as d:
    ...     d.seek(44100)
    ...     second = d.read(44100, dtype="int16")

A thin layer over libnadri.so.0 through ctypes: the samples go straight from
the library into the array's memory, and the interpreter lock is released
during every library call, so that decoders in several threads run at once.
One Decoder is used by one thread at a time; it cannot be pickled (open one
per process or worker).
"""
import ctypes
import os
import tempfile

import numpy as np

__all__ = ["Error", "Decoder", "decode", "version"]

# Statuses of the library (include/nadri/nadri.h).
OK = 0
NEED_MORE = -1
ERR_ARGUMENT = -2

MSG_ERROR = 1
MSG_WARNING = 2
MSG_NOTICE = 3

# Bytes given to a feed decoder at a time.
_FEED_CHUNK = 16384
# Samples per channel of a block when iterating.
BLOCK = 65536


class Error(Exception):
    """A decoder error. str() is the decoder's message; code is the
    library's status (a negative number)."""

    def __init__(self, message, code=None):
        super().__init__(message)
        self.code = code


def _load():
    """The library: $NADRI_LIBRARY when set, else the one this module was
    built or installed with, else libnadri.so.0 wherever the loader finds it."""
    wanted = os.environ.get("NADRI_LIBRARY")
    if wanted:
        return ctypes.CDLL(wanted)
    try:
        from ._library import PATH
    except ImportError:
        PATH = None
    if PATH:
        try:
            return ctypes.CDLL(PATH)
        except OSError:
            pass
    return ctypes.CDLL("libnadri.so.0")


_MESSAGE = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_char_p)


class _Options(ctypes.Structure):
    _fields_ = [("gapless", ctypes.c_int),
                ("free_format", ctypes.c_int),
                ("lsf", ctypes.c_int),
                ("play_through", ctypes.c_int),
                ("ignore_errors", ctypes.c_int),
                ("search_again", ctypes.c_int),
                ("message", _MESSAGE),
                ("message_user", ctypes.c_void_p),
                ("check_only", ctypes.c_int),
                ("start_frame", ctypes.c_int),
                ("frame_count", ctypes.c_long),
                ("hush", ctypes.c_int),
                ("ancillary", ctypes.c_int),
                ("allow_no_audio", ctypes.c_int)]


class _Info(ctypes.Structure):
    _fields_ = [("rate", ctypes.c_int),
                ("channels", ctypes.c_int),
                ("layer", ctypes.c_int),
                ("version", ctypes.c_int),
                ("bitrate", ctypes.c_int),
                ("samples", ctypes.c_int64),
                ("delay", ctypes.c_int),
                ("padding", ctypes.c_int)]


_lib = _load()
_lib.nadri_default_options.argtypes = [ctypes.POINTER(_Options)]
_lib.nadri_default_options.restype = None
_lib.nadri_open_file.argtypes = [ctypes.c_char_p, ctypes.POINTER(_Options), ctypes.POINTER(ctypes.c_int)]
_lib.nadri_open_file.restype = ctypes.c_void_p
_lib.nadri_open_feed.argtypes = [ctypes.POINTER(_Options), ctypes.POINTER(ctypes.c_int)]
_lib.nadri_open_feed.restype = ctypes.c_void_p
_lib.nadri_feed.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t]
_lib.nadri_feed.restype = ctypes.c_int
for _f in (_lib.nadri_read_s16, _lib.nadri_read_float):
    _f.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_long]
    _f.restype = ctypes.c_long
_lib.nadri_get_info.argtypes = [ctypes.c_void_p, ctypes.POINTER(_Info)]
_lib.nadri_get_info.restype = ctypes.c_int
_lib.nadri_seek.argtypes = [ctypes.c_void_p, ctypes.c_int64]
_lib.nadri_seek.restype = ctypes.c_int
_lib.nadri_tell.argtypes = [ctypes.c_void_p]
_lib.nadri_tell.restype = ctypes.c_int64
_lib.nadri_strerror.argtypes = [ctypes.c_int]
_lib.nadri_strerror.restype = ctypes.c_char_p
_lib.nadri_version.argtypes = []
_lib.nadri_version.restype = ctypes.c_char_p
_lib.nadri_close.argtypes = [ctypes.c_void_p]
_lib.nadri_close.restype = None

# The options a caller may set: the record's numbers (the callback is the module's own).
_OPTION_NAMES = tuple(name for name, kind in _Options._fields_ if kind in (ctypes.c_int, ctypes.c_long))
_READERS = {np.dtype(np.float32): _lib.nadri_read_float, np.dtype(np.int16): _lib.nadri_read_s16}


def version():
    """The library's version, as `nadri -ifo` gives it."""
    return _lib.nadri_version().decode()


def _reader(dtype):
    try:
        return np.dtype(dtype), _READERS[np.dtype(dtype)]
    except (KeyError, TypeError):
        raise ValueError("dtype must be float32 or int16, not %r" % (dtype,)) from None


def _text(raw):
    """A message's text, without the line ends around it that the program
    prints it with."""
    return raw.decode("utf-8", "replace").strip("\n") if raw else ""


class Decoder:
    """One stream. source: a path (str or os.PathLike) or the stream's bytes
    (bytes, bytearray, memoryview). The keyword options are the fields of
    the library's nadri_options (gapless, free_format, lsf, play_through,
    ignore_errors, search_again, allow_no_audio, ...), each True or False,
    start_frame and frame_count numbers; unnamed ones keep the library
    defaults. messages, when given, is called as messages(kind, code,
    text) for every message of the decoder (warnings, "synch lost !", ...)."""

    def __init__(self, source, messages=None, **options):
        self._d = None
        self._data = None
        self._pos = 0
        self._fed_end = False
        unknown = set(options) - set(_OPTION_NAMES)
        if unknown:
            raise TypeError("unknown option(s): %s" % ", ".join(sorted(unknown)))
        # The last error message of the current call; the callback holds no
        # reference to self, so that a dropped Decoder is freed at once.
        last = self._last = [None]

        def on_message(user, kind, code, text):
            if kind == MSG_ERROR:
                last[0] = _text(text)
            if messages is not None:
                messages(kind, code, _text(text))

        self._callback = _MESSAGE(on_message)
        self._options = _Options()
        _lib.nadri_default_options(ctypes.byref(self._options))
        for name, value in options.items():
            setattr(self._options, name, int(value))
        self._options.message = self._callback
        error = ctypes.c_int(0)
        self._last[0] = None
        if isinstance(source, (bytes, bytearray, memoryview)):
            # One copy at most (none of bytes); the chunks are fed from it in place.
            self._data = bytes(source)
            self._base = ctypes.cast(ctypes.c_char_p(self._data), ctypes.c_void_p).value
            self._d = _lib.nadri_open_feed(ctypes.byref(self._options), ctypes.byref(error))
        else:
            self._d = _lib.nadri_open_file(os.fsencode(source), ctypes.byref(self._options),
                                           ctypes.byref(error))
        if not self._d:
            raise self._error(error.value)
        self._info = _Info()
        try:
            self._started()
        except Error:
            self.close()
            raise

    # -- the calls below the surface

    def _error(self, code):
        message = self._last[0] or _text(_lib.nadri_strerror(code))
        return Error(message, code)

    def _check(self, status):
        if status < 0 and status != NEED_MORE:
            raise self._error(status)
        return status

    def _handle(self):
        if not self._d:
            raise Error("the decoder is closed", ERR_ARGUMENT)
        return self._d

    def _feed_more(self):
        """Gives a feed decoder its next chunk, or the end of the input."""
        if self._fed_end:
            raise Error("the decoder wants more input after the end of it", NEED_MORE)
        rest = len(self._data) - self._pos
        if rest == 0:
            self._fed_end = True
            self._check(_lib.nadri_feed(self._d, None, 0))
            return
        # The decoder takes what its input store holds, perhaps less than offered.
        self._pos += self._check(_lib.nadri_feed(self._d, self._base + self._pos, min(rest, _FEED_CHUNK)))

    def _get_info(self):
        self._last[0] = None
        return _lib.nadri_get_info(self._handle(), ctypes.byref(self._info))

    def _started(self):
        """The stream's format, a feed decoder fed until it is known."""
        while True:
            status = self._get_info()
            if status == OK:
                return
            if status != NEED_MORE or self._data is None:
                raise self._error(status)
            self._feed_more()

    # -- the stream

    @property
    def rate(self):
        """Output sample rate in Hz."""
        return self._info.rate

    @property
    def channels(self):
        """Output channel count (the first frame's)."""
        return self._info.channels

    @property
    def samples(self):
        """Samples per channel that reading the whole stream delivers, None
        while that is not known exactly."""
        self._check(self._get_info())
        return None if self._info.samples < 0 else int(self._info.samples)

    @property
    def info(self):
        """Everything the library tells of the stream, as a dict."""
        self._check(self._get_info())
        return {name: getattr(self._info, name) for name, _ in _Info._fields_}

    def read(self, count, dtype="float32"):
        """Up to count samples per channel from the current position, as an
        array of shape (samples, channels); fewer only at the end of the
        stream, none after it."""
        dtype, reader = _reader(dtype)
        count = int(count)
        if count < 0:
            raise ValueError("count must not be negative")
        self._handle()
        out = np.empty((count, self._info.channels), dtype)
        return out[:self._fill(out, 0, reader)]

    def _fill(self, out, got, reader):
        """Reads into out from row got on until it is full or the stream
        ends; returns the rows filled."""
        d = self._handle()
        count = len(out)
        base, step = out.ctypes.data, out.strides[0]
        while got < count:
            self._last[0] = None
            n = reader(d, base + got * step, count - got)
            if n > 0:
                got += n
            elif n == 0:
                break
            elif n == NEED_MORE and self._data is not None:
                self._feed_more()
            else:
                raise self._error(n)
        return got

    def blocks(self, count=BLOCK, dtype="float32"):
        """The rest of the stream as arrays of count samples per channel
        (the last one shorter)."""
        while True:
            block = self.read(count, dtype)
            if len(block) == 0:
                return
            yield block

    def __iter__(self):
        return self.blocks()

    def seek(self, sample):
        """Moves to sample (per channel, from 0); reading then gives exactly
        what reading from the start gives from there on."""
        sample = int(sample)
        self._handle()
        if self._data is not None:
            self._as_file()
        self._last[0] = None
        self._check(_lib.nadri_seek(self._d, sample))

    def _as_file(self):
        """A decoder of bytes is fed them, and a feed decoder cannot seek: for
        a seek it becomes a decoder of the same bytes as a file in memory."""
        if hasattr(os, "memfd_create"):
            fd = os.memfd_create("nadri", os.MFD_CLOEXEC)
        else:
            fd = os.dup(tempfile.TemporaryFile().fileno())
        try:
            view, done = memoryview(self._data), 0
            while done < len(view):
                done += os.write(fd, view[done:])
            error = ctypes.c_int(0)
            self._last[0] = None
            d = _lib.nadri_open_file(b"/proc/self/fd/%d" % fd, ctypes.byref(self._options), ctypes.byref(error))
        finally:
            os.close(fd)
        if not d:
            raise self._error(error.value)
        _lib.nadri_close(self._d)
        self._d, self._data, self._pos, self._fed_end = d, None, 0, False
        self._started()

    def tell(self):
        """The position: the sample per channel that the next read starts with."""
        self._last[0] = None
        return self._check(_lib.nadri_tell(self._handle()))

    def close(self):
        if self._d:
            _lib.nadri_close(self._d)
            self._d = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        self.close()

    def __reduce__(self):
        raise TypeError("a Decoder belongs to its process; open one where it is used")


def decode(source, dtype="float32", **options):
    """The whole stream: (array of shape (samples, channels), rate). source
    and options as for Decoder."""
    dtype, reader = _reader(dtype)
    with Decoder(source, **options) as d:
        # The samples go straight into one array: of the exact length where
        # the stream tells it, else of the length its size and bit rate
        # suggest, grown when that was short.
        rows = d.samples
        if rows is None:
            size = len(d._data) if d._data is not None else _file_size(source)
            bitrate = d._info.bitrate or 8
            rows = int(size * 8 / (bitrate * 1000) * d.rate * 1.02) + 1152 if size else BLOCK
        out = np.empty((max(rows, 1), d.channels), dtype)
        got = d._fill(out, 0, reader)
        probe = np.empty((BLOCK, d.channels), dtype)
        while got == len(out):
            more = d._fill(probe, 0, reader)
            if more == 0:
                break
            grown = np.empty((len(out) + len(out) // 2 + more, d.channels), dtype)
            grown[:got] = out[:got]
            grown[got:got + more] = probe[:more]
            out, got = grown, d._fill(grown, got + more, reader)
        if got < len(out) * 0.9:
            # A guess well over the length: give back the memory.
            return out[:got].copy(), d.rate
        return out[:got], d.rate


def _file_size(path):
    try:
        return os.path.getsize(path)
    except (OSError, TypeError, ValueError):
        return None
