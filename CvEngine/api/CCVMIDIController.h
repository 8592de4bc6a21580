// The MIDI controller through which the engine sends feedback to a control surface's lamps and
// displays. Exactly one exists (GetMidiController), built before anything else runs and kept
// until the process exits. The engine attaches no output and fills no mapping: a MIDI device
// layer does both (AttachOutput, AddFeedbackMapping); until then every feedback call answers
// -1 and nothing is sent.
//
// Threads: no lock. Feedback is sent from the UI thread (mix manager operations and the play
// managers' tick); a device layer attaches its output and mappings on that thread too.
#pragma once

#include "CCVSimpleArray.h"
#include "MidiCommandTable.h"
#include "Unknown.h"
#include "WinTypes.h"

// {A1B1D8DA-D734-40CD-834B-C831979CB041}
constexpr IID IID_IMidiOutput = {0xA1B1D8DA, 0xD734, 0x40CD, {0x83, 0x4B, 0xC8, 0x31, 0x97, 0x9C, 0xB0, 0x41}};

// Where the controller sends a built message (a device layer's output port).
class IMidiOutput : public IUnknown {
public:
    // One three-byte channel message. S_OK when sent.
    virtual HRESULT SendShortMessage(BYTE status, BYTE data1, BYTE data2) = 0;

protected:
    ~IMidiOutput() = default;
};

// One note mapping of a control surface: a 20-byte record of which the engine reads the
// command id, the note number and the index (strip, overlay slot or stream).
struct CCVMIDIMapping {
    LONG commandId = 0;
    BYTE reserved1[4] = {};
    BYTE note = 0;
    BYTE index = 0;
    BYTE reserved2[10] = {};
};
static_assert(sizeof(CCVMIDIMapping) == 20, "a mapping is a 20-byte record");

// Base of MIDI controllers: one operation.
class CCVController {
public:
    virtual ~CCVController() = default;
    // Sends feedback of the row's command for index with value. 0 when sent, else a negative
    // code.
    virtual int SendFeedback(const MIDI_COMMAND_ENTRY* row, LONG index, LONG value) = 0;
};

class CCVMIDIController final : public CCVController {
public:
    static constexpr BYTE kNoteOn = 0x90;
    static constexpr BYTE kNoteOff = 0x80;
    static constexpr BYTE kNoteOnVelocity = 127;

    CCVMIDIController() = default;
    // Releases the output when one is attached.
    ~CCVMIDIController() override;

    // -1 without an output, for a row id outside 1..68 and for the relative feedback ids
    // (7, 9, 11, 13). For the display ids 24..31 the note message is built
    // (BuildNoteMessage) and, when a mapping matched, sent to the output; 0. 0 for every other
    // id.
    int SendFeedback(const MIDI_COMMAND_ENTRY* row, LONG index, LONG value) override;

    // FALSE without an output or when no feedback mapping matches. The first feedback mapping
    // whose command id and index equal the arguments gives the note: note on (0x90) with
    // velocity 127 for a non-zero value, else note off (0x80) with 0.
    BOOL BuildNoteMessage(LONG commandId, short index, BYTE value, BYTE* status, BYTE* data1, BYTE* data2);

    // Keeps output (one reference) in place of the one held before; NULL detaches.
    void AttachOutput(IMidiOutput* output);
    IMidiOutput* GetOutput() const { return m_output; }
    // The feedback note mappings, in the order they were added.
    void AddFeedbackMapping(const CCVMIDIMapping& mapping);
    void ClearMappings();

    CCVMIDIController(const CCVMIDIController&) = delete;
    CCVMIDIController& operator=(const CCVMIDIController&) = delete;

private:
    IMidiOutput* m_output = nullptr; // one reference, or NULL
    // The first array holds the feedback note mappings; the other three are kept for a device
    // layer's own use and stay empty in the engine.
    CCVSimpleArray<CCVMIDIMapping> m_mappings[4];
};

// The process's one MIDI controller.
CCVMIDIController& GetMidiController();
