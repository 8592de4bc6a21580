/*
 * Holds the MIDI command vocabulary as two constant tables and sends feedback for a command by its
 * id. The table getters expose the rows for reading. The feedback path turns a numeric id into a
 * row pointer and passes that pointer, with the caller's index and value, to the global
 * controller. Nothing in the tables changes at run time, so reading them needs no lock and no
 * set-up call; only the controller call depends on the state of an attached output.
 */
#include "MidiCommandTable.h"

#include <iterator>

#include "CCVMIDIController.h"

namespace {

// Rows stand in rising id order, but ids are not row positions: the ids left out here (7, 9, 11,
// 13 and 24 to 31) belong to the feedback table. The seventh row, for instance, has id 8. A new
// row therefore needs an id unused in both tables, and a row must be found by its id, not by
// indexing.
constexpr MIDI_COMMAND_ENTRY kInputCommands[] = {
    {u"AdjustCueVolume", 1, MIDI_KIND_RELATIVE, MIDI_SCOPE_GLOBAL},
    {u"AdjustIntro", 2, MIDI_KIND_RELATIVE, MIDI_SCOPE_GLOBAL},
    {u"AdjustMasterTempo", 3, MIDI_KIND_RELATIVE, MIDI_SCOPE_GLOBAL},
    {u"AdjustMasterVolume", 4, MIDI_KIND_RELATIVE, MIDI_SCOPE_GLOBAL},
    {u"AdjustOutro", 5, MIDI_KIND_RELATIVE, MIDI_SCOPE_GLOBAL},
    {u"AdjustStripBass", 6, MIDI_KIND_RELATIVE, MIDI_SCOPE_STRIP},
    {u"AdjustStripMidrange", 8, MIDI_KIND_RELATIVE, MIDI_SCOPE_STRIP},
    {u"AdjustStripTreble", 10, MIDI_KIND_RELATIVE, MIDI_SCOPE_STRIP},
    {u"AdjustStripVolume", 12, MIDI_KIND_RELATIVE, MIDI_SCOPE_STRIP},
    {u"AdjustZoom", 14, MIDI_KIND_RELATIVE, MIDI_SCOPE_GLOBAL},
    {u"BrowseLibrary", 15, MIDI_KIND_RELATIVE, MIDI_SCOPE_GLOBAL},
    {u"BrowsePlaylist", 16, MIDI_KIND_RELATIVE, MIDI_SCOPE_GLOBAL},
    {u"BrowseTransition", 17, MIDI_KIND_RELATIVE, MIDI_SCOPE_GLOBAL},
    {u"BrowseTweak", 18, MIDI_KIND_RELATIVE, MIDI_SCOPE_GLOBAL},
    {u"ClearLooping", 19, MIDI_KIND_BUTTON, MIDI_SCOPE_STRIP},
    {u"Copy", 20, MIDI_KIND_BUTTON, MIDI_SCOPE_GLOBAL},
    {u"Cut", 21, MIDI_KIND_BUTTON, MIDI_SCOPE_GLOBAL},
    {u"DecrementSnapToBeat", 22, MIDI_KIND_BUTTON, MIDI_SCOPE_GLOBAL},
    {u"Delete", 23, MIDI_KIND_BUTTON, MIDI_SCOPE_GLOBAL},
    {u"DragTempo", 32, MIDI_KIND_BUTTON, MIDI_SCOPE_STREAM},
    {u"DropLoopEnd", 33, MIDI_KIND_BUTTON, MIDI_SCOPE_STRIP},
    {u"DropLoopStart", 34, MIDI_KIND_BUTTON, MIDI_SCOPE_STRIP},
    {u"IncrementSnapToBeat", 35, MIDI_KIND_BUTTON, MIDI_SCOPE_GLOBAL},
    {u"Jog", 36, MIDI_KIND_RELATIVE, MIDI_SCOPE_STREAM},
    {u"JogBackward", 37, MIDI_KIND_BUTTON, MIDI_SCOPE_STREAM},
    {u"JogForward", 38, MIDI_KIND_BUTTON, MIDI_SCOPE_STREAM},
    {u"LibraryPreviewJog", 39, MIDI_KIND_RELATIVE, MIDI_SCOPE_GLOBAL},
    {u"LibraryPreviewPlayPause", 40, MIDI_KIND_BUTTON, MIDI_SCOPE_GLOBAL},
    {u"LoadIntoPlaylist", 41, MIDI_KIND_BUTTON, MIDI_SCOPE_GLOBAL},
    {u"Loop1Measure", 42, MIDI_KIND_BUTTON, MIDI_SCOPE_STRIP},
    {u"Loop2Measures", 43, MIDI_KIND_BUTTON, MIDI_SCOPE_STRIP},
    {u"Loop4Measures", 44, MIDI_KIND_BUTTON, MIDI_SCOPE_STRIP},
    {u"Loop8Measures", 45, MIDI_KIND_BUTTON, MIDI_SCOPE_STRIP},
    {u"MixNow", 46, MIDI_KIND_BUTTON, MIDI_SCOPE_STREAM},
    {u"MovePlaylist", 47, MIDI_KIND_BUTTON, MIDI_SCOPE_GLOBAL},
    {u"Paste", 48, MIDI_KIND_BUTTON, MIDI_SCOPE_GLOBAL},
    {u"PlayPause", 49, MIDI_KIND_BUTTON, MIDI_SCOPE_STREAM},
    {u"PushTempo", 50, MIDI_KIND_BUTTON, MIDI_SCOPE_STREAM},
    {u"Redo", 51, MIDI_KIND_BUTTON, MIDI_SCOPE_GLOBAL},
    {u"RoutePerformanceToHeadphones", 52, MIDI_KIND_BUTTON, MIDI_SCOPE_GLOBAL},
    {u"ScrollTimeline", 53, MIDI_KIND_RELATIVE, MIDI_SCOPE_GLOBAL},
    {u"SelectRange", 54, MIDI_KIND_BUTTON, MIDI_SCOPE_GLOBAL},
    {u"SelectTransition", 55, MIDI_KIND_BUTTON, MIDI_SCOPE_GLOBAL},
    {u"SelectTweak", 56, MIDI_KIND_BUTTON, MIDI_SCOPE_GLOBAL},
    {u"SetCueVolume", 57, MIDI_KIND_ABSOLUTE, MIDI_SCOPE_GLOBAL},
    {u"SetMasterVolume", 58, MIDI_KIND_ABSOLUTE, MIDI_SCOPE_GLOBAL},
    {u"SetStripBass", 59, MIDI_KIND_ABSOLUTE, MIDI_SCOPE_STRIP},
    {u"SetStripMidrange", 60, MIDI_KIND_ABSOLUTE, MIDI_SCOPE_STRIP},
    {u"SetStripTreble", 61, MIDI_KIND_ABSOLUTE, MIDI_SCOPE_STRIP},
    {u"SetStripVolume", 62, MIDI_KIND_ABSOLUTE, MIDI_SCOPE_STRIP},
    {u"SetZoom", 63, MIDI_KIND_ABSOLUTE, MIDI_SCOPE_GLOBAL},
    {u"SoloStrip", 64, MIDI_KIND_BUTTON, MIDI_SCOPE_STRIP},
    {u"Split", 65, MIDI_KIND_BUTTON, MIDI_SCOPE_GLOBAL},
    {u"Stop", 66, MIDI_KIND_BUTTON, MIDI_SCOPE_STREAM},
    {u"TriggerOverlay", 67, MIDI_KIND_BUTTON, MIDI_SCOPE_OVERLAY_SLOT},
    {u"Undo", 68, MIDI_KIND_BUTTON, MIDI_SCOPE_GLOBAL},
};

// The kind does not tell which table a row is in: the four strip adjustment rows here are
// relative, like their input counterparts. Code that needs to tell an output from an input has to
// go by the table or the id.
constexpr MIDI_COMMAND_ENTRY kFeedbackCommands[] = {
    {u"AdjustStripBassFeedback", MIDI_ADJUST_STRIP_BASS_FEEDBACK, MIDI_KIND_RELATIVE, MIDI_SCOPE_STRIP},
    {u"AdjustStripMidrangeFeedback", MIDI_ADJUST_STRIP_MIDRANGE_FEEDBACK, MIDI_KIND_RELATIVE, MIDI_SCOPE_STRIP},
    {u"AdjustStripTrebleFeedback", MIDI_ADJUST_STRIP_TREBLE_FEEDBACK, MIDI_KIND_RELATIVE, MIDI_SCOPE_STRIP},
    {u"AdjustStripVolumeFeedback", MIDI_ADJUST_STRIP_VOLUME_FEEDBACK, MIDI_KIND_RELATIVE, MIDI_SCOPE_STRIP},
    {u"DisplayJogWheel", MIDI_DISPLAY_JOG_WHEEL, MIDI_KIND_FEEDBACK, MIDI_SCOPE_GLOBAL},
    {u"DisplayMixNow", MIDI_DISPLAY_MIX_NOW, MIDI_KIND_FEEDBACK, MIDI_SCOPE_STREAM},
    {u"DisplayOverlayActive", MIDI_DISPLAY_OVERLAY_ACTIVE, MIDI_KIND_FEEDBACK, MIDI_SCOPE_OVERLAY_SLOT},
    {u"DisplayPlayPause", MIDI_DISPLAY_PLAY_PAUSE, MIDI_KIND_FEEDBACK, MIDI_SCOPE_STREAM},
    {u"DisplayRoutePerformanceToHeadphones", MIDI_DISPLAY_ROUTE_PERFORMANCE_TO_HEADPHONES, MIDI_KIND_BUTTON,
     MIDI_SCOPE_GLOBAL},
    {u"DisplayStop", MIDI_DISPLAY_STOP, MIDI_KIND_FEEDBACK, MIDI_SCOPE_STREAM},
    {u"DisplayStripPlaying", MIDI_DISPLAY_STRIP_PLAYING, MIDI_KIND_FEEDBACK, MIDI_SCOPE_STRIP},
    {u"DisplayStripSolo", MIDI_DISPLAY_STRIP_SOLO, MIDI_KIND_FEEDBACK, MIDI_SCOPE_STRIP},
};

// Linear search by id, needed because the ids have gaps. The result points into the constant table
// itself, so it stays valid for the whole run and must not be freed.
const MIDI_COMMAND_ENTRY* FindRow(const MIDI_COMMAND_ENTRY* rows, size_t count, LONG commandId)
{
    // With a duplicate id the earlier row would win and the later one could never be reached.
    for (size_t i = 0; i < count; ++i)
        if (rows[i].commandId == commandId)
            return &rows[i];
    return nullptr;
}

} // namespace

const MIDI_COMMAND_ENTRY* GetMidiInputCommands(size_t* count)
{
    // A caller that passes NULL gets the table without its length; there is no end marker row, so
    // the count is the only bound for a walk.
    if (count)
        *count = std::size(kInputCommands);
    return kInputCommands;
}

const MIDI_COMMAND_ENTRY* GetMidiFeedbackCommands(size_t* count)
{
    if (count)
        *count = std::size(kFeedbackCommands);
    return kFeedbackCommands;
}

// Id 62 is found in the input table; id 7 misses there and matches the first feedback row. Index
// and value are passed on unchecked, whatever the row's scope and kind.
int SendMidiFeedback(LONG commandId, LONG index, LONG value)
{
    const MIDI_COMMAND_ENTRY* row = FindRow(kInputCommands, std::size(kInputCommands), commandId);
    if (row == nullptr)
        row = FindRow(kFeedbackCommands, std::size(kFeedbackCommands), commandId);
    // Ids such as 0 or 69 end here, before the controller is touched, so it never receives a null
    // row from this function.
    if (row == nullptr)
        return -6;
    return GetMidiController().SendFeedback(row, index, value);
}
