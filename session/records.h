// Every module's record, as one decoder owns them: the reporting record,
// the search, the main-data ring, the synthesis, ancillary data, and the
// Layer III and Layer I/II decoders.
#pragma once
#include "ancillary/ancillary.h"
#include "base/base.h"
#include "bitstream/bitstream.h"
#include "layer12/l12_internal.h"
#include "layer3/l3_internal.h"
#include "synthesis/synthesis.h"

struct alignas(64) decoder_state {
    synthesis_record synthesis;
    decoder_records records;
    sync_record sync;
    dynpart_buffer dynpart;
    anc_buffer ancillary;
    l3_record l3;
    l12_record l12;
};

// Points the records at the state's members (after it was zeroed).
inline void link_records(decoder_state* d)
{
    d->records.sync = &d->sync;
    d->records.dynpart = &d->dynpart;
    d->records.synthesis = &d->synthesis;
    d->records.ancillary = &d->ancillary;
    d->records.l3 = &d->l3;
    d->records.l12 = &d->l12;
    d->ancillary.size = ANC_RING_SIZE;
    d->ancillary.mode = ANC_MODE_BITSTREAM;
}
