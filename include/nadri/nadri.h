/* nadri: MPEG audio (Layers I, II and III) decoding as a library.
 *
 * One decoder object per stream; any number in one process, each used by
 * one thread at a time. Nothing is shared between decoders but constant
 * tables. Every call returns a status or a count; the library never ends
 * the process and prints nothing unless a message callback is set.
 *
 * Plain C99, usable from C and C++. */
#ifndef NADRI_NADRI_H
#define NADRI_NADRI_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define NADRI_API __attribute__((visibility("default")))
#else
#define NADRI_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct nadri_decoder nadri_decoder;

/* Statuses. 0 is success; every negative value but NADRI_NEED_MORE is an
 * error that nadri_strerror turns into words. */
enum {
    NADRI_OK = 0,
    NADRI_NEED_MORE = -1,     /* a feed decoder needs more input to deliver */
    NADRI_ERR_ARGUMENT = -2,  /* a null handle, a negative count, a bad option */
    NADRI_ERR_OPEN = -3,      /* the file cannot be opened (the message gives the reason) */
    NADRI_ERR_READ = -4,      /* the input cannot be read (the message gives the reason) */
    NADRI_ERR_NO_AUDIO = -5,  /* the input holds no MPEG audio frame */
    NADRI_ERR_NO_MEMORY = -6, /* the decoder object could not be allocated */
    NADRI_ERR_DECODE = -7,    /* a decoder error ended the stream (only when errors stop decoding) */
    NADRI_ERR_SEEK = -8,      /* the position cannot be reached (a feed decoder, a negative sample) */
    NADRI_ERR_STATE = -9,     /* the call does not fit the decoder's state (a feed after its end) */
    NADRI_ERR_OUTPUT = -10    /* a caller's sink reported a failure */
};

/* Kinds of message given to the callback. */
enum {
    NADRI_MSG_ERROR = 1,   /* a decoder error (as the program prints it), or why an open failed */
    NADRI_MSG_WARNING = 2, /* a condition decoding goes on through */
    NADRI_MSG_NOTICE = 3,  /* "synch lost !", the stream description, statistics */
    NADRI_MSG_PROGRESS = 4 /* the frame counter and the search's dots */
};

/* code: the decoder's error number where the message has one (a status
 * for the messages of an open), else 0. text: the finished text exactly as
 * the program prints it on standard error, line ends included. */
typedef void (*nadri_message_fn)(void* user, int kind, int code, const char* text);

typedef struct nadri_options {
    int gapless;              /* 1: no Info frame, no encoder delay or padding, the last frame decoded */
    int free_format;          /* 1: free-format streams are accepted */
    int lsf;                  /* 1: MPEG-2 and MPEG 2.5 are accepted */
    int play_through;         /* 1: decoding goes on through damage as far as the stream allows */
    int ignore_errors;        /* 1: a decoder error is reported and decoding goes on */
    int search_again;         /* 1: after a loss of synchronisation search again */
    nadri_message_fn message; /* null: the library is silent */
    void* message_user;
    int check_only;     /* 1: frames are checked, not decoded; reads deliver no samples */
    int start_frame;    /* frames before this one (counted from 1) are not decoded */
    long frame_count;   /* >= 0: the stream ends after frame start_frame + frame_count - 1; -1: no limit */
    int hush;           /* 1: no frame counter messages */
    int ancillary;      /* ancillary data kept for nadri_read_ancillary: 0 none, 1 one bit stream,
                            2 the whole bytes of each frame, 6 packets */
    int allow_no_audio; /* 1: an input without any frame is an empty stream, not an error */
} nadri_options;

/* Where a decoder stands, for callers that mirror the console's frame loop. */
typedef struct nadri_state {
    int64_t frames;        /* frames accepted (counted again after a new synchronisation) */
    int end;               /* NADRI_END_*: how the stream ended, 0 while it goes on */
    int stream_starts;     /* times a stream began ("Now decoding") */
    int rate, channels;    /* of the output as it is now (0 and 2 before the first frame) */
    int error_number;      /* the decoder error that stopped decoding, else 0 */
    int first_header_rate; /* sample rate of the first header met, a frame or not (0: none) */
    int read_error;        /* errno of a failed read of the input (its end came early), else 0 */
    /* Over the whole input, every stream after a new synchronisation too: */
    int64_t frames_total;   /* frames accepted */
    double seconds_total;   /* their length */
    int64_t sync_losses;    /* losses of synchronisation */
    int64_t concealed;      /* frames given as silence in place of damaged ones */
    int64_t errors_ignored; /* decoder errors reported and decoded through (ignore_errors) */
} nadri_state;

enum {
    NADRI_END_STREAM = 1,    /* the input ended */
    NADRI_END_SYNC_LOST = 2, /* synchronisation was lost and not searched again */
    NADRI_END_FRAMES = 3,    /* the frames asked for are done */
    NADRI_END_ERROR = 4      /* a decoder error stopped decoding */
};

typedef struct nadri_info {
    int rate, channels; /* output sample rate and channel count */
    int layer, version; /* 1..3; 1, 2, or 25 for MPEG 2.5 */
    int bitrate;        /* kbit/s: the first frame's, or the average when the stream is VBR and it is known */
    int64_t samples;    /* total samples per channel that reading will deliver, exactly; -1 when unknown */
    int delay, padding; /* the encoder's delay and padding in samples, 0 when unknown */
} nadri_info;

/* Fills opt with the library defaults (what opt == NULL means). */
NADRI_API void nadri_default_options(nadri_options* opt);

/* Opens a file, or a decoder that is given its bytes by nadri_feed. opt may
 * be NULL. On failure returns NULL and stores a status in *error (when error
 * is not NULL); after NADRI_ERR_OPEN and NADRI_ERR_READ errno holds the
 * system's reason, which the message callback is also given. */
NADRI_API nadri_decoder* nadri_open_file(const char* path, const nadri_options* opt, int* error);
NADRI_API nadri_decoder* nadri_open_feed(const nadri_options* opt, int* error);

/* Gives a feed decoder more bytes, in any chunk size; n == 0: the input has
 * ended. Returns the count of bytes taken (its input store holds 64 KiB):
 * when it is less than n, read first, then feed the rest. */
NADRI_API int nadri_feed(nadri_decoder* d, const void* bytes, size_t n);

/* count and the result are in samples per channel; the samples are
 * interleaved. Returns the samples delivered (> 0), 0 at the end of the
 * stream, NADRI_NEED_MORE, or an error status. */
NADRI_API long nadri_read_s16(nadri_decoder* d, int16_t* out, long count);
NADRI_API long nadri_read_float(nadri_decoder* d, float* out, long count); /* full scale 1.0 */

NADRI_API int nadri_get_info(nadri_decoder* d, nadri_info* info);

/* Sample-accurate: reading after nadri_seek(d, s) gives exactly the samples
 * from s on that reading the whole stream from the start gives, damage that
 * decoding plays through included. The first seek or nadri_get_info of a
 * file walks its frames (milliseconds for hours of audio); the first seek
 * behind a break in the frames adds a checking pass through the frame loop
 * (a tenth of a second). A seek past the end stands at the end. The damage
 * counts (nadri_get_damage) after a seek are those met from the frame where
 * decoding restarted. */
NADRI_API int nadri_seek(nadri_decoder* d, int64_t sample);
NADRI_API int64_t nadri_tell(nadri_decoder* d);

/* The frame loop one step at a time: a frame or a step of the search.
 * Returns 1 while the stream goes on, 0 at its end, NADRI_NEED_MORE or an
 * error status. The samples it gave are taken with nadri_take_planar, the
 * ancillary bytes with nadri_read_ancillary, before the next step. */
NADRI_API int nadri_step(nadri_decoder* d);
/* Takes up to count samples per channel that are ready, without decoding
 * (left and right may be null; right gets a copy of a mono output's
 * channel). Returns the count taken, 0 when none is ready. */
NADRI_API long nadri_take_planar(nadri_decoder* d, float* left, float* right, long count);
/* The samples that are ready, where the decoder holds them, without a copy:
 * stores their places and returns their count. They stay valid until the
 * next call that steps, reads, seeks or consumes. */
NADRI_API long nadri_peek_planar(nadri_decoder* d, const float** left, const float** right);
/* Drops count of the ready samples (those nadri_peek_planar showed). */
NADRI_API int nadri_consume(nadri_decoder* d, long count);
/* Ancillary bytes extracted so far (options.ancillary); at_end: the stream
 * is over, so the incomplete last byte of a bit stream goes out too. */
NADRI_API long nadri_read_ancillary(nadri_decoder* d, void* out, long size, int at_end);
NADRI_API int nadri_get_state(nadri_decoder* d, nadri_state* state);

/* What playing through damage met (options.play_through): losses of
 * synchronisation, bytes stepped over between frames, frames concealed
 * (lost, or found damaged, and replaced by a fade to silence and back). All
 * 0 for an undamaged stream. */
typedef struct nadri_damage {
    int64_t sync_losses;
    int64_t bytes_skipped;
    int64_t frames_concealed;
} nadri_damage;
NADRI_API int nadri_get_damage(nadri_decoder* d, nadri_damage* damage);

NADRI_API const char* nadri_strerror(int code);
NADRI_API const char* nadri_version(void);
NADRI_API void nadri_close(nadri_decoder* d);

#ifdef __cplusplus
}
#endif

#endif
