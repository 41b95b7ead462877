// Back to an empty world between tests; loaded classes stay.
#include "host/internal.h"

namespace host {

void reset_world() {
    dsp_stop();
    // Newest first, so an object is freed before the ones made before it.
    while (!live_instances().empty()) freeobject(live_instances().back());
    buffers_clear();
    set_audio(64, 44100.0f);
    set_dsp_threads(1);
    set_dsp_batch(1);
    set_time(0);
    fail_getbytes(false);
}

}  // namespace host
