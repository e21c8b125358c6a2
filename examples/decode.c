/* decode: an MPEG audio file to a 16-bit WAV file through libnadri.
 *
 *   decode [-feed | -seek SAMPLE] input output.wav
 *
 * -feed   the decoder is given the file's bytes in small chunks by the
 *         caller (as they would come from a socket or a container), instead
 *         of reading the file itself
 * -seek   the output starts at SAMPLE (per channel) of the stream
 *
 * Build: cc -std=c99 -Wall -Werror decode.c $(pkg-config --cflags --libs nadri) -o decode
 */
#include <nadri/nadri.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { BLOCK = 4096, CHUNK = 1000 };

/* The decoder's errors and warnings, as the program prints them. */
static void on_message(void* user, int kind, int code, const char* text)
{
    (void)code;
    if (kind == NADRI_MSG_ERROR || kind == NADRI_MSG_WARNING) {
        size_t n = strlen(text);
        fprintf(stderr, "%s: %s%s", (const char*)user, text, n > 0 && text[n - 1] == '\n' ? "" : "\n");
    }
}

static void put16(unsigned char* p, unsigned v)
{
    p[0] = (unsigned char)(v & 0xFF);
    p[1] = (unsigned char)(v >> 8 & 0xFF);
}

static void put32(unsigned char* p, unsigned long v)
{
    put16(p, (unsigned)(v & 0xFFFF));
    put16(p + 2, (unsigned)(v >> 16 & 0xFFFF));
}

/* The canonical 44-byte header of 16-bit PCM; bytes is the data size. */
static int write_header(FILE* out, const nadri_info* info, unsigned long bytes)
{
    unsigned char h[44];
    memcpy(h, "RIFF", 4);
    put32(h + 4, 36 + bytes);
    memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);
    put16(h + 20, 1);
    put16(h + 22, (unsigned)info->channels);
    put32(h + 24, (unsigned long)info->rate);
    put32(h + 28, (unsigned long)info->rate * (unsigned long)info->channels * 2);
    put16(h + 32, (unsigned)info->channels * 2);
    put16(h + 34, 16);
    memcpy(h + 36, "data", 4);
    put32(h + 40, bytes);
    return fwrite(h, 1, sizeof h, out) == sizeof h ? 0 : -1;
}

int main(int argc, char** argv)
{
    int feed = 0, arg = 1, status = 0;
    long long seek_to = -1;
    if (argc > arg && strcmp(argv[arg], "-feed") == 0) {
        feed = 1;
        arg++;
    } else if (argc > arg + 1 && strcmp(argv[arg], "-seek") == 0) {
        seek_to = atoll(argv[arg + 1]);
        arg += 2;
    }
    if (argc != arg + 2) {
        fprintf(stderr, "usage: decode [-feed | -seek SAMPLE] input output.wav\n");
        return 2;
    }
    const char *in_name = argv[arg], *out_name = argv[arg + 1];

    /* The library defaults (gapless, free format and MPEG-2/2.5 accepted),
     * with the decoder's errors and warnings shown on stderr. */
    nadri_options opt;
    nadri_default_options(&opt);
    opt.message = on_message;
    opt.message_user = "decode";

    int error = 0;
    FILE* in = NULL;
    nadri_decoder* d;
    if (feed) {
        in = fopen(in_name, "rb");
        if (!in) {
            perror(in_name);
            return 1;
        }
        d = nadri_open_feed(&opt, &error);
    } else {
        d = nadri_open_file(in_name, &opt, &error);
    }
    if (!d) {
        fprintf(stderr, "%s: %s\n", in_name, nadri_strerror(error));
        return 1;
    }
    if (seek_to >= 0 && (error = nadri_seek(d, seek_to)) != NADRI_OK) {
        fprintf(stderr, "%s: %s\n", in_name, nadri_strerror(error));
        nadri_close(d);
        return 1;
    }
    FILE* out = fopen(out_name, "wb");
    if (!out) {
        perror(out_name);
        nadri_close(d);
        return 1;
    }

    static int16_t pcm[BLOCK * 2];
    static unsigned char bytes[BLOCK * 2 * 2];
    static unsigned char chunk[CHUNK];
    size_t have = 0, at = 0;
    nadri_info info;
    unsigned long data = 0;
    int channels = 0;
    for (;;) {
        long n = nadri_read_s16(d, pcm, BLOCK);
        if (n == NADRI_NEED_MORE) {
            /* Only a feed decoder asks. It takes what its input store holds,
             * perhaps less than given: the rest is given at the next ask. An
             * empty chunk says that the input has ended. */
            if (at == have) {
                have = fread(chunk, 1, sizeof chunk, in);
                at = 0;
                if (have == 0 && ferror(in)) {
                    perror(in_name);
                    status = 1;
                    break;
                }
            }
            int taken = nadri_feed(d, chunk + at, have - at);
            if (taken < 0) {
                fprintf(stderr, "%s: %s\n", in_name, nadri_strerror(taken));
                status = 1;
                break;
            }
            at += (size_t)taken;
            continue;
        }
        if (n < 0) {
            fprintf(stderr, "%s: %s\n", in_name, nadri_strerror((int)n));
            status = 1;
            break;
        }
        if (n == 0) break;
        if (channels == 0) {
            /* The format is known once samples come; the sizes follow at the end. */
            nadri_get_info(d, &info);
            channels = info.channels;
            if (channels < 1 || channels > 2 || write_header(out, &info, 0) != 0) {
                status = 1;
                break;
            }
        }
        long values = n * channels;
        for (long i = 0; i < values; i++) put16(bytes + 2 * i, (unsigned)(uint16_t)pcm[i]);
        if (fwrite(bytes, 2, (size_t)values, out) != (size_t)values) {
            perror(out_name);
            status = 1;
            break;
        }
        data += (unsigned long)values * 2;
    }
    if (status == 0 && channels == 0) {
        /* No samples at all: an empty WAV of the stream's format. */
        if (nadri_get_info(d, &info) != NADRI_OK || write_header(out, &info, 0) != 0) status = 1;
    }
    if (status == 0 && (fseek(out, 0, SEEK_SET) != 0 || write_header(out, &info, data) != 0)) {
        perror(out_name);
        status = 1;
    }
    if (fclose(out) != 0 && status == 0) {
        perror(out_name);
        status = 1;
    }
    if (in) fclose(in);
    nadri_close(d);
    return status;
}
