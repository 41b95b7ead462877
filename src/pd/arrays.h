// Pd arrays as buffers: the array named N is the buffer~ N, one channel at
// Pd's sample rate, for every name the host knows.
//
// Pd keeps an array's values in words wider than a float (t_word), and the
// reader wants packed floats, so each array is mirrored into a buffer of the
// host's own memory, which Pd can never free or move under a fog. A Pd array
// gives no sign when its values change, so the mirror is refreshed:
//  - whole, when the array appears, is resized or replaced, at every DSP start
//    and when a "set" names it;
//  - in the audio thread, refresh_frames values of every mirrored array per
//    tick, a running window, so that drawing, tabwrite~ or soundfiler into an
//    array of the same size reaches the fogs within size / refresh_frames ticks.
#pragma once

#include "pd/pd_host.h"

namespace edor_pd {

inline constexpr int refresh_frames = 4096;

// Message context: mirrors for new names and for arrays that appeared, went,
// were replaced or resized (allocation allowed here only). Names bound to
// something besides their array are looked at only when `thorough` (a DSP
// start, a "set"): Pd's search for them warns about duplicates every time.
void arrays_sync(bool thorough = false);
// Message context: copies every mirrored array whole (a DSP start).
void arrays_refresh_all();
// Message context: copies the array of that name whole, if mirrored.
void arrays_refresh(std::string_view name);
// Perform routine, once per tick: the running refresh; changes of shape are
// left to arrays_sync through later().
void arrays_tick();
// Opens the window of every array whose buffer received "dblclick" since the
// last call.
void arrays_open_clicked();

}  // namespace edor_pd
