// The descriptive text a WAV file carries (its LIST/INFO and bext chunks),
// read so that it can travel into the MP3's ID3v2 tag.
#ifndef SERVER_WAV_TAGS_H
#define SERVER_WAV_TAGS_H

#include <string>
#include <vector>

// Each text is UTF-8, empty when the file does not carry it.
struct wav_tags {
    std::string title;             // INAM
    std::string artist;            // IART
    std::string album;             // IPRD
    std::string year;              // ICRD
    std::string genre;             // IGNR
    std::string comment;           // ICMT, then the bext description
    std::string track;             // ITRK
    std::string originator;        // bext
    std::string origination_date;  // bext, "yyyy-mm-dd" and the time when given
};

// A tag text longer than this is cut (at a character boundary): the whole
// encoder command has to fit in one argument of the command interpreter.
const size_t MAX_TAG_BYTES = 1024;

// Reads the tags of a RIFF/WAVE file without trusting its sizes. 1 when at
// least one text was found, else 0 (also for a file that is no WAV).
int read_wav_tags(const char* name, wav_tags* out);

// A chunk's text up to its first NUL, without trailing blanks, as UTF-8:
// bytes that are valid UTF-8 stay as they are, anything else is read as
// Windows-1252, which is what most writers of these chunks use.
std::string tag_text(const char* bytes, size_t length);

// The encoder's tag switches for the texts that are there, in a fixed
// order: pairs of switch ("-tt", "-ta", "-tl", "-ty", "-tg", "-tc", "-tn",
// "-tx") and value; "-tx" values are "description=text".
struct tag_switch {
    const char* name;
    std::string value;
};
void tag_switches(const wav_tags& tags, std::vector<tag_switch>* out);

#endif
