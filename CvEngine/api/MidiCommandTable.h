// The vocabulary by which a MIDI control surface works the mixer: the input commands (buttons,
// absolute faders and relative encoders, each global or bound to a strip, an overlay slot or a
// stream) and the feedback outputs (lamps and displays). Command ids are unique over both
// tables and run from 1 to 68. The engine itself opens no MIDI device: a device layer turns
// incoming messages into these commands and attaches an output to the controller
// (CCVMIDIController) to receive feedback.
#pragma once

#include <cstddef>

#include "WinTypes.h"

// What a command is.
enum MIDI_COMMAND_KIND : LONG {
    MIDI_KIND_BUTTON = 0,   // a trigger
    MIDI_KIND_ABSOLUTE = 1, // an absolute value (a fader)
    MIDI_KIND_RELATIVE = 2, // a relative value (an encoder)
    MIDI_KIND_FEEDBACK = 3, // a lamp or display
};

// What a command is bound to; the index of a call names the strip, slot or stream.
enum MIDI_COMMAND_SCOPE : LONG {
    MIDI_SCOPE_GLOBAL = 0,
    MIDI_SCOPE_STRIP = 1,
    MIDI_SCOPE_OVERLAY_SLOT = 2,
    MIDI_SCOPE_STREAM = 3,
};

struct MIDI_COMMAND_ENTRY {
    const WCHAR* name;
    LONG commandId;
    LONG kind;  // MIDI_COMMAND_KIND
    LONG scope; // MIDI_COMMAND_SCOPE
};

// The feedback command ids the engine sends.
enum MIDI_FEEDBACK_ID : LONG {
    MIDI_ADJUST_STRIP_BASS_FEEDBACK = 7,
    MIDI_ADJUST_STRIP_MIDRANGE_FEEDBACK = 9,
    MIDI_ADJUST_STRIP_TREBLE_FEEDBACK = 11,
    MIDI_ADJUST_STRIP_VOLUME_FEEDBACK = 13,
    MIDI_DISPLAY_JOG_WHEEL = 24,
    MIDI_DISPLAY_MIX_NOW = 25,
    MIDI_DISPLAY_OVERLAY_ACTIVE = 26,
    MIDI_DISPLAY_PLAY_PAUSE = 27,
    MIDI_DISPLAY_ROUTE_PERFORMANCE_TO_HEADPHONES = 28,
    MIDI_DISPLAY_STOP = 29,
    MIDI_DISPLAY_STRIP_PLAYING = 30,
    MIDI_DISPLAY_STRIP_SOLO = 31,
};

constexpr LONG kMidiFirstCommandId = 1;
constexpr LONG kMidiLastCommandId = 68;

// The input table (56 rows) and the feedback table (12 rows), in their fixed order. The
// tables are constants shared by the whole engine.
const MIDI_COMMAND_ENTRY* GetMidiInputCommands(size_t* count);
const MIDI_COMMAND_ENTRY* GetMidiFeedbackCommands(size_t* count);

// Looks commandId up in the input table, then in the feedback table, and hands the first row
// with that id to the global controller (CCVMIDIController::SendFeedback): its result (-1
// while no output is attached, 0 when sent). -6 when no row has the id. Any thread that the
// controller's user serialises (the engine sends from the UI thread).
int SendMidiFeedback(LONG commandId, LONG index, LONG value);
