// Ancillary data extraction into the 512-byte ring.
#include "ancillary/ancillary.h"

#include <cstdio>

#include "base/base.h"

namespace {

const uint8_t PACKET_SYNC = 0xA5;
const int16_t MAX_BITS = 4096;

int32_t free_space(const anc_buffer* b)
{
    int32_t free_bytes = b->read_pos - b->fill_pos;
    if (free_bytes <= 0) free_bytes += b->size;
    return free_bytes;
}

// Abandons whatever a packet left beyond the released bytes, so that it can
// never reach the file together with a later packet.
void drop_pending(anc_buffer* b)
{
    b->packet_open = 0;
    b->fill_pos = b->write_pos;
}

void store(anc_buffer* b, const uint8_t* source, int32_t count)
{
    int32_t first = b->size - b->fill_pos;
    if (first > count) first = count;
    b->checksum = copy_bytes_sum(b->ring + b->fill_pos, source, first, b->checksum);
    b->checksum = copy_bytes_sum(b->ring, source + first, count - first, b->checksum);
    b->fill_pos += count;
    if (b->fill_pos >= b->size) b->fill_pos -= b->size;
}

}  // namespace

void init_ancillary(anc_buffer* b, int16_t mode, int16_t enabled)
{
    b->size = ANC_RING_SIZE;
    b->mode = mode;
    b->enabled = enabled;
    b->last_error = 0;
    b->read_pos = 0;
    b->write_pos = 0;
    b->fill_pos = 0;
    b->carry_byte = 0;
    b->carry_bits = 0;
    b->checksum = 0;
    b->packet_open = 0;
    b->packet_length = 0;
    b->packet_received = 0;
}

void ancillary_error(decoder_records* d, uint16_t code)
{
    d->ancillary->last_error = code;
    switch (code) {
    case ANC_ERR_LENGTH:
        emit_message(&d->report, MSG_WARNING, code, "\nAncillary data too long or negativ");
        break;
    case 2:
    case 4:
        emit_message(&d->report, MSG_WARNING, code, "\nNot implemented");
        break;
    case ANC_ERR_OVERFLOW:
        emit_message(&d->report, MSG_WARNING, code, "\nInternal buffer overflow");
        break;
    case ANC_ERR_CHECKSUM:
        emit_message(&d->report, MSG_WARNING, code, "\nChecksum error Vek format");
        break;
    case ANC_ERR_MODE:
        emit_message(&d->report, MSG_WARNING, code, "\nAncillary data mode not supported");
        break;
    default:
        emit_message(&d->report, MSG_WARNING, code, "\nUnknown error # 0x%x", static_cast<unsigned>(code));
        break;
    }
}

int16_t extract_ancillary(decoder_records* d, bit_reader* r, int16_t n, int16_t layer, void* scratch_space)
{
    anc_buffer* b = d->ancillary;
    uint8_t* scratch = static_cast<uint8_t*>(scratch_space);

    if (b->enabled == 0 || n == 0) return 0;
    if (n < 0 || n > MAX_BITS) {
        ancillary_error(d, ANC_ERR_LENGTH);
        drop_pending(b);
        return 0;
    }

    int32_t m = 0;         // bytes to store
    int32_t s = 0;         // ... starting at scratch[s]
    uint8_t expected = 0;  // checksum byte of a packet that ends here

    if (b->mode == ANC_MODE_BITSTREAM) {
        const int c = b->carry_bits;
        // The room test counts the byte that becomes the next carry too. It
        // runs before reading, so that a frame that cannot fit never writes
        // past the 512 scratch bytes (c = 7, n = 4096 would need 513).
        const int32_t placed = c > 0 ? 1 + (c + n - 1) / 8 : (n + 7) / 8;
        if (free_space(b) <= placed) {
            ancillary_error(d, ANC_ERR_OVERFLOW);
            drop_pending(b);
            return 0;
        }
        if (c > 0) {
            merge_bits(r, &b->carry_byte, c, n);
            scratch[0] = b->carry_byte;
            read_bytes_strided(r, scratch + 1, 8, (c + n - 1) / 8, 1);
        } else {
            read_bytes_strided(r, scratch, 8, placed, 1);
        }
        // Only the first (c + n) mod 8 bits of the last byte count; the rest
        // are overwritten when the next frame's bits are merged in.
        m = (c + n) / 8;
        b->carry_bits = static_cast<uint8_t>((c + n) % 8);
        if (b->carry_bits != 0) b->carry_byte = scratch[m];
    } else if (b->mode == ANC_MODE_BYTES || b->mode == ANC_MODE_PACKETS) {
        skipbits(r, n % 8);
        const int32_t k = n / 8;
        if (k == 0) return 0;
        read_bytes_strided(r, scratch, 8, k, 1);
        if (layer == LAYER_CODE_II) {
            // Layer II carries its whole bytes last byte first.
            for (int32_t i = 0, j = k - 1; i < j; ++i, --j) {
                const uint8_t t = scratch[i];
                scratch[i] = scratch[j];
                scratch[j] = t;
            }
        }

        if (b->mode == ANC_MODE_BYTES) {
            m = k;
        } else if (b->packet_open == 0) {
            if (scratch[0] != PACKET_SYNC) return 0;
            // A lone sync byte has no length byte behind it: not a packet.
            if (k < 2) return 0;
            const int32_t length = scratch[1];
            if (length < 3) {
                ancillary_error(d, ANC_ERR_LENGTH);
                return 0;
            }
            const int32_t payload = length - 3;
            b->checksum = static_cast<uint8_t>(PACKET_SYNC + length);
            s = 2;
            if (payload > k - 3) {
                b->packet_length = static_cast<int16_t>(payload);
                m = k - 2;
                b->packet_received = static_cast<int16_t>(m);
                b->packet_open = 1;
            } else {
                m = payload;
                expected = scratch[2 + payload];
            }
        } else {
            if (b->packet_received + k >= b->packet_length + 1) {
                b->packet_open = 0;
                m = b->packet_length - b->packet_received;
                expected = scratch[m];
            } else {
                m = k;
            }
            b->packet_received = static_cast<int16_t>(b->packet_received + m);
        }
    } else {
        ancillary_error(d, ANC_ERR_MODE);
        return 0;
    }

    if (free_space(b) <= m) {
        ancillary_error(d, ANC_ERR_OVERFLOW);
        drop_pending(b);
        return 0;
    }

    store(b, scratch + s, m);

    if (b->mode == ANC_MODE_PACKETS) {
        if (b->packet_open == 1) return static_cast<int16_t>(m);
        if (b->checksum != expected) {
            ancillary_error(d, ANC_ERR_CHECKSUM);
            b->fill_pos = b->write_pos;
            return 0;
        }
    }
    b->write_pos = b->fill_pos;
    return static_cast<int16_t>(m);
}

int16_t release_ancillary_carry(decoder_records* d)
{
    anc_buffer* b = d->ancillary;
    if (b->enabled == 0 || b->mode != ANC_MODE_BITSTREAM || b->carry_bits == 0) return 0;
    if (free_space(b) <= 1) {
        ancillary_error(d, ANC_ERR_OVERFLOW);
        return 0;
    }
    const uint8_t last = static_cast<uint8_t>(b->carry_byte & (0xFF << (8 - b->carry_bits)));
    b->fill_pos = b->write_pos;  // nothing is pending in this mode
    store(b, &last, 1);
    b->write_pos = b->fill_pos;
    b->carry_bits = 0;
    b->carry_byte = 0;
    return 1;
}
