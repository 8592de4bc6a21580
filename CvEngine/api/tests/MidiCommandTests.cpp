// The MIDI command model: the command tables, the fader taper and the feedback the controller
// builds.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <vector>

#include "CCVMIDIController.h"
#include "MidiCommandTable.h"
#include "MidiFaderTaper.h"
#include "MidiTestSupport.h"

namespace {

// Checks the command tables, the fader taper in both directions and the note messages built from
// feedback mappings. The table and taper tests call free functions and share nothing. The feedback
// tests all work on the one controller that GetMidiController returns, so an output or mapping
// left behind by one would change the results of the next; AttachedOutput undoes both when its
// test ends.
TEST(MidiCommandTable, IdsOneToSixtyEightEachOnceOverBothTables)
{
    size_t inputs = 0, feedback = 0;
    const MIDI_COMMAND_ENTRY* in = GetMidiInputCommands(&inputs);
    const MIDI_COMMAND_ENTRY* out = GetMidiFeedbackCommands(&feedback);
    EXPECT_EQ(inputs, 56u);
    EXPECT_EQ(feedback, 12u);
    std::set<LONG> ids;
    for (size_t i = 0; i < inputs; ++i)
        EXPECT_TRUE(ids.insert(in[i].commandId).second) << in[i].commandId;
    for (size_t i = 0; i < feedback; ++i)
        EXPECT_TRUE(ids.insert(out[i].commandId).second) << out[i].commandId;
    // 56 + 12 distinct ids make 68; with 1 as the lowest and 68 as the highest, no id between can
    // be missing. This must stop the test on failure, as an empty set has no first element to
    // read.
    ASSERT_EQ(ids.size(), 68u);
    EXPECT_EQ(*ids.begin(), 1);
    EXPECT_EQ(*ids.rbegin(), 68);
    // Rows keep their order, names, kinds and scopes.
    EXPECT_EQ(std::u16string(in[0].name), u"AdjustCueVolume");
    EXPECT_EQ(in[55].commandId, 68);
    EXPECT_EQ(in[54].scope, MIDI_SCOPE_OVERLAY_SLOT);
    EXPECT_EQ(in[44].kind, MIDI_KIND_ABSOLUTE); // SetCueVolume
    EXPECT_EQ(std::u16string(out[8].name), u"DisplayRoutePerformanceToHeadphones");
    EXPECT_EQ(out[8].kind, MIDI_KIND_BUTTON);
}

struct TaperPoint {
    int midi;
    float dB;
};

// Every taper point, both ways: moving any one of them breaks its row.
class MidiTaperPointTest : public ::testing::TestWithParam<TaperPoint> {};

TEST_P(MidiTaperPointTest, PointMapsBothWays)
{
    EXPECT_NEAR(MapMidiToFader(BYTE(GetParam().midi)), GetParam().dB, 1e-5f);
    EXPECT_EQ(MapFaderToMidi(GetParam().dB), GetParam().midi);
}

INSTANTIATE_TEST_SUITE_P(Points, MidiTaperPointTest,
                         ::testing::Values(TaperPoint{0, -50.0f}, TaperPoint{20, -12.0f}, TaperPoint{40, -4.0f},
                                           TaperPoint{60, -0.0001f}, TaperPoint{64, 0.0f}, TaperPoint{68, 0.0001f},
                                           TaperPoint{88, 4.0f}, TaperPoint{127, 10.0f}));

TEST(MidiTaper, BetweenAndBeyondThePoints)
{
    // 30 is 10 of the 20 steps from 20 to 40, so -12 + 8 * 10 / 20 = -8 dB.
    EXPECT_NEAR(MapMidiToFader(30), -8.0f, 1e-5f); // half-way between -12 and -4
    EXPECT_NEAR(MapMidiToFader(200), 10.0f, 1e-6f);
    for (int v = 60; v <= 68; ++v)
        EXPECT_LE(std::fabs(MapMidiToFader(BYTE(v))), 0.0001f + 1e-7f) << v;
    EXPECT_EQ(MapFaderToMidi(-60.0f), 0);
    // From 68 (0.0001 dB) to 88 (4 dB), 2 dB falls at about 77.9998, so the result has to be
    // rounded; cutting off the fraction would give 77.
    EXPECT_EQ(MapFaderToMidi(2.0f), 78);
    EXPECT_EQ(MapFaderToMidi(12.0f), 127);
    // Round trips land on the same value everywhere.
    for (int v = 0; v <= 127; ++v)
        EXPECT_EQ(MapFaderToMidi(MapMidiToFader(BYTE(v))), v) << v;
}

TEST(MidiTaper, ALevelThatIsNoNumberGivesZero)
{
    EXPECT_EQ(MapFaderToMidi(std::numeric_limits<float>::quiet_NaN()), 0);
    // Positive infinity gives 0, not the 127 that a finite level above the top, such as 12 dB,
    // gives.
    EXPECT_EQ(MapFaderToMidi(std::numeric_limits<float>::infinity()), 0);
    EXPECT_EQ(MapFaderToMidi(-std::numeric_limits<float>::infinity()), 0);
}

TEST(MidiFeedback, UnknownIdsAndNoOutput)
{
    ASSERT_EQ(GetMidiController().GetOutput(), nullptr);
    // With no output attached an unknown id still gives -6, not -1, so the id is checked before
    // the output.
    EXPECT_EQ(SendMidiFeedback(99, 0, 1), -6);
    EXPECT_EQ(SendMidiFeedback(0, 0, 1), -6);
    for (LONG id = 1; id <= 68; ++id)
        EXPECT_EQ(SendMidiFeedback(id, 0, 1), -1) << id;
}

TEST(MidiFeedback, DisplayCommandsBecomeNoteMessagesOfTheMapping)
{
    midi::AttachedOutput attached;
    CCVMIDIMapping mapping;
    mapping.commandId = MIDI_DISPLAY_PLAY_PAUSE;
    mapping.note = 60;
    mapping.index = 1;
    GetMidiController().AddFeedbackMapping(mapping);

    EXPECT_EQ(SendMidiFeedback(MIDI_DISPLAY_PLAY_PAUSE, 1, 1), 0);
    EXPECT_EQ(SendMidiFeedback(MIDI_DISPLAY_PLAY_PAUSE, 1, 0), 0);
    // Another index has no mapping: nothing is sent, and the call still succeeds.
    EXPECT_EQ(SendMidiFeedback(MIDI_DISPLAY_PLAY_PAUSE, 0, 1), 0);
    // Relative feedback is not sent; other commands succeed without a message.
    EXPECT_EQ(SendMidiFeedback(MIDI_ADJUST_STRIP_VOLUME_FEEDBACK, 1, 1), -1);
    EXPECT_EQ(SendMidiFeedback(49, 1, 1), 0);
    // Of the five calls above only the first two send: value 1 becomes note-on (0x90) at velocity
    // 127, value 0 note-off (0x80) at velocity 0.
    EXPECT_EQ(attached.Output()->Sent(), (std::vector<midi::Message>{{0x90, 60, 127}, {0x80, 60, 0}}));

    BYTE status = 0, data1 = 0, data2 = 0;
    EXPECT_TRUE(GetMidiController().BuildNoteMessage(MIDI_DISPLAY_PLAY_PAUSE, 1, 5, &status, &data1, &data2));
    EXPECT_EQ(status, 0x90);
    EXPECT_FALSE(GetMidiController().BuildNoteMessage(MIDI_DISPLAY_STOP, 1, 1, &status, &data1, &data2));
}

} // namespace
