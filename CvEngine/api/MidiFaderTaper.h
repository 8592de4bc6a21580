// The fader taper: how a 7-bit MIDI value maps to a level in dB and back. Eight points, linear
// between neighbours, in single precision: -50 dB at 0, -12 dB at 20, -4 dB at 40, a flat
// detent of -0.0001 / 0 / +0.0001 dB at 60 / 64 / 68 (so 60..68 all read as 0 dB within
// 0.0001 dB), +4 dB at 88 and +10 dB at 127.
#pragma once

#include "WinTypes.h"

// The level of a MIDI value (values above 127 count as 127).
float MapMidiToFader(BYTE value);
// The MIDI value (0..127) of a level, rounded to nearest: below -50 dB gives 0, above +10 dB
// gives 127, and a level that is not a finite number gives 0.
int MapFaderToMidi(float dB);
