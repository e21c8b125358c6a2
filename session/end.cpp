// The ends of a stream: the input's end, a loss of synchronisation, and
// the new search after one.
#include "session/session.h"
#include "session/session_internal.h"

// The orderly ends.
void end_stream(session* s)
{
    s->gap.stream_end = 1;
    say_statistics(s);
    if (s->settings.play_through) play_report(s);
    finish_gapless(s);
    s->end = SESSION_END_OF_STREAM;
}

void lose_sync(session* s)
{
    ++s->sync_losses;
    say_sync_lost(s, 1);
    finish_gapless(s);
    s->end = SESSION_SYNC_LOST;
}

// Under -sa: what follows is no longer the recorded stream; nothing more
// is cut, and the frames are counted anew.
void search_again(session* s)
{
    ++s->sync_losses;
    say_sync_lost(s, 0);
    finish_gapless(s);
    s->frame_counter = 0;
    init_decoder(s);
}
