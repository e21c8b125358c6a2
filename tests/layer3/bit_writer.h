// Builds test bitstreams most significant bit first.
#pragma once
#include <cstdint>
#include <vector>

struct bit_writer {
    std::vector<uint8_t> bytes;
    int bits = 0;

    void put(uint32_t value, int n)
    {
        for (int i = n - 1; i >= 0; --i) {
            if (bits % 8 == 0) bytes.push_back(0);
            if ((value >> i) & 1) bytes.back() |= static_cast<uint8_t>(0x80 >> (bits % 8));
            ++bits;
        }
    }
    // Readers look one byte ahead; keep some slack behind the data.
    const uint8_t* data()
    {
        bytes.resize(bytes.size() + 8, 0);
        bytes.resize(bytes.size() - 8);
        padded = bytes;
        padded.resize(bytes.size() + 8, 0);
        return padded.data();
    }
    std::vector<uint8_t> padded;
};
