// Helpers the unit tests share for stream files: whole files, fixture
// paths, and the fields of a frame header read straight from its bytes.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bitstream/bitstream.h"

namespace testutil {

// Appends the whole file to *out; false when it cannot be opened.
inline bool read_file(const std::string& path, std::vector<uint8_t>* out)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    uint8_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
    std::fclose(f);
    return true;
}

// The whole file, empty when it cannot be opened.
inline std::vector<uint8_t> read_file(const std::string& path)
{
    std::vector<uint8_t> v;
    read_file(path, &v);
    return v;
}

// A fixture in tests/data.
inline std::string data_path(const std::string& name) { return std::string(NADRI_TEST_DATA) + "/" + name; }

// The header fields of the frame at p (6 bytes readable) into h, the rest
// of h cleared; the CRC word is taken when the frame has one. Lengths are
// left to the caller. False when p holds no sync word.
inline bool parse_header_fields(const uint8_t* p, frame_header* h)
{
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return false;
    *h = frame_header{};
    h->syncword = 0xFFF;
    h->sync_bit12 = (p[1] >> 4) & 1;
    h->ID = (p[1] >> 3) & 1;
    h->layer = (p[1] >> 1) & 3;
    h->protection_bit = p[1] & 1;
    h->bitrate_index = p[2] >> 4;
    h->sampling_frequency = (p[2] >> 2) & 3;
    h->padding_bit = (p[2] >> 1) & 1;
    h->mode = p[3] >> 6;
    h->mode_extension = (p[3] >> 4) & 3;
    h->header_bits = h->protection_bit ? 32 : 48;
    if (!h->protection_bit) h->crc_check = static_cast<uint16_t>((p[4] << 8) | p[5]);
    return true;
}

}  // namespace testutil
