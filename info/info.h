// Stream information: the tags a file carries (ID3v2.2/2.3/2.4, ID3v1/1.1,
// APEv2) with their pictures, a headers-only walk over the frames, and a
// JSON writer whose output is valid UTF-8 whatever the input holds.
// Everything works on bytes in memory and is safe on any input.
#pragma once
#include <cstdint>
#include <cstdio>

// ---- Tags ---------------------------------------------------------------

enum tag_field {
    TAG_TITLE,
    TAG_ARTIST,
    TAG_ALBUM,
    TAG_ALBUM_ARTIST,
    TAG_YEAR,
    TAG_TRACK,
    TAG_DISC,
    TAG_GENRE,
    TAG_COMMENT,
    TAG_FIELDS
};

// Where a field came from.
enum tag_source : uint8_t { TAG_FROM_NONE, TAG_FROM_ID3V2, TAG_FROM_APE, TAG_FROM_ID3V1 };

enum {
    TAG_TEXT_SIZE = 1024,  // UTF-8 and NUL; longer texts are cut at a character boundary
    TAG_MIME_SIZE = 64,
    TAG_DESCRIPTION_SIZE = 256,
    TAG_MAX_PICTURES = 16,
};

// A picture: its bytes lie in the file from `offset` on; with `unsync` the
// ID3v2 unsynchronisation still has to be undone, after `skip` bytes of the
// undone stream (the frame's fields before the picture data).
struct tag_picture {
    int32_t type;  // ID3v2 picture type: 3 front cover, 4 back cover, 0 other
    char mime[TAG_MIME_SIZE];
    char description[TAG_DESCRIPTION_SIZE];
    int64_t size;  // bytes of the picture itself
    int64_t offset;
    int64_t skip;
    int32_t unsync;
};

struct tag_set {
    char field[TAG_FIELDS][TAG_TEXT_SIZE];  // UTF-8; empty: not in any tag
    uint8_t source[TAG_FIELDS];
    int32_t id3v2_version;  // 2, 3 or 4 (major version of the first ID3v2 tag); 0 none
    int32_t id3v1;          // 0 none, 1 ID3v1.0, 2 ID3v1.1 (with a track)
    int32_t ape;            // 0 none, else the APE tag's version (1000, 2000)
    int32_t picture_count;
    tag_picture picture[TAG_MAX_PICTURES];
    // The audio lies between the tags at the start and those at the end.
    int64_t audio_begin;
    int64_t audio_end;
};

// Reads every tag of a whole file of `size` bytes. An ID3v2 field wins over
// an APE one, which wins over an ID3v1 one. Returns the number of tags found.
int read_tags(const uint8_t* data, int64_t size, tag_set* tags);

// Copies picture p (the undone bytes) into out, at most capacity bytes;
// returns the bytes copied.
int64_t copy_picture(const uint8_t* data, int64_t size, const tag_picture* p, uint8_t* out, int64_t capacity);

// The index of the front cover, else of the first picture; -1 when none.
int front_cover(const tag_set* tags);

// Name of an ID3v1 genre number; null for a number without one.
const char* genre_name(int number);

// Bytes of an ID3v2 tag (header, body, footer) that starts at data; 0 when
// none starts there.
int64_t id3v2_length(const uint8_t* data, int64_t size);

// ---- Stream walk --------------------------------------------------------

enum stream_record { STREAM_RECORD_NONE, STREAM_RECORD_INFO, STREAM_RECORD_XING, STREAM_RECORD_VBRI };

// What a headers-only walk over the frames finds. Frames count when their
// successor stands where their length says (or the audio ends, or a tag
// begins there), as in gapless decoding; the Info/Xing frame is not audio
// and is not counted.
struct stream_walk {
    int32_t found;  // at least one frame
    // The first frame.
    int32_t layer;    // 1, 2, 3
    int32_t version;  // 1, 2, or 25 for MPEG 2.5
    int32_t rate;
    int32_t channels;
    int32_t mode;  // 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel
    int32_t crc;
    int32_t emphasis;
    int32_t free_format;
    int32_t samples_per_frame;
    int64_t first_frame_offset;
    // The audio frames.
    int64_t frames;
    int64_t samples;      // per channel, as gapless decoding delivers them
    int32_t bitrate;      // kbit/s, the average
    int32_t bitrate_min;  // kbit/s
    int32_t bitrate_max;
    int32_t vbr;
    int32_t exact;  // samples is the stream's true length
    // The record of the first frame.
    int32_t record;         // stream_record
    int64_t record_frames;  // -1 when not given
    int64_t record_bytes;
    int32_t has_extension;  // the encoder's extension of Info/Xing
    char encoder[10];
    int32_t delay;  // -1 unknown
    int32_t padding;
    int32_t has_track_gain;
    double track_gain;  // dB
    int32_t has_track_peak;
    double track_peak;  // 1.0 full scale
    // Damage.
    int64_t sync_losses;
    int64_t bytes_skipped;  // neither frames nor tags
    int64_t stop_offset;    // walk_to_frame: where the frame behind the last one walked starts
};

// Walks the audio between begin and end (the region between the tags that
// read_tags finds). Returns 1 when a frame was found, else 0.
int walk_stream(const uint8_t* data, int64_t begin, int64_t end, stream_walk* walk);

// Walks the first n frames (the record counted among them) and returns
// where the next one starts, -1 when fewer than two frames follow it; walk
// describes what was walked.
int64_t walk_to_frame(const uint8_t* data, int64_t begin, int64_t end, int64_t n, stream_walk* walk);

// 1 when data starts with an ID3v2 tag or with a frame header that its
// successor confirms.
int starts_with_mpeg(const uint8_t* data, int64_t size);

// ---- Text ---------------------------------------------------------------

// Appends text of n bytes in the given encoding (0 ISO-8859-1, 1 UTF-16 with
// byte-order mark, 2 UTF-16BE, 3 UTF-8, 4 UTF-16LE) to out as UTF-8, never
// past capacity - 1 bytes and never cutting a character; out stays NUL
// terminated. Invalid sequences become U+FFFD. Returns the length of out.
int32_t append_utf8(char* out, int32_t capacity, const uint8_t* text, int64_t n, int encoding);

// ---- JSON ---------------------------------------------------------------

// A writer of one JSON value onto a stream, with indentation. Strings are
// escaped fully and made valid UTF-8.
struct json_writer {
    FILE* out;
    int32_t depth;
    uint8_t has_items[32];  // per level: a value has been written
    uint8_t after_key;
};

void json_begin(json_writer* w, FILE* out);
void json_object_begin(json_writer* w);
void json_object_end(json_writer* w);
void json_array_begin(json_writer* w);
void json_array_end(json_writer* w);
void json_key(json_writer* w, const char* key);
void json_string(json_writer* w, const char* text);
void json_string_n(json_writer* w, const char* text, int64_t n);
void json_int(json_writer* w, int64_t value);
// Fixed number of decimals; NaN and infinities are written as null.
void json_number(json_writer* w, double value, int decimals);
void json_bool(json_writer* w, bool value);
void json_null(json_writer* w);
// Ends the value with a line break.
void json_end(json_writer* w);

// Writes n bytes as a JSON string body (no quotes) to out.
void json_escape(FILE* out, const char* text, int64_t n);
