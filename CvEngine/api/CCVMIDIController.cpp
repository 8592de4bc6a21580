/*
 * Turns feedback values into MIDI note messages for the attached output. A feedback call passes
 * the output and command id checks first. A display id is then looked up in the first mapping
 * array, and the resulting three bytes go to the output. The output and the mappings are shared
 * state of the one static controller, whose destructor gives the output's reference back at
 * process exit.
 */
#include "CCVMIDIController.h"

namespace {

// Built during static initialisation, before the application runs, and destroyed at exit.
CCVMIDIController g_midiController;

bool IsRelativeFeedback(LONG id)
{
    return id == MIDI_ADJUST_STRIP_BASS_FEEDBACK || id == MIDI_ADJUST_STRIP_MIDRANGE_FEEDBACK ||
           id == MIDI_ADJUST_STRIP_TREBLE_FEEDBACK || id == MIDI_ADJUST_STRIP_VOLUME_FEEDBACK;
}

} // namespace

CCVMIDIController& GetMidiController()
{
    return g_midiController;
}

CCVMIDIController::~CCVMIDIController()
{
    AttachOutput(nullptr);
}

void CCVMIDIController::AttachOutput(IMidiOutput* output)
{
    // The new output gains its reference before the old one loses its own. Attaching the same
    // object again could otherwise destroy it between the two steps.
    if (output)
        output->AddRef();
    IMidiOutput* old = m_output;
    m_output = output;
    if (old)
        old->Release();
}

void CCVMIDIController::AddFeedbackMapping(const CCVMIDIMapping& mapping)
{
    m_mappings[0].Add(mapping);
}

void CCVMIDIController::ClearMappings()
{
    for (CCVSimpleArray<CCVMIDIMapping>& mappings : m_mappings)
        mappings.RemoveAll();
}

int CCVMIDIController::SendFeedback(const MIDI_COMMAND_ENTRY* row, LONG index, LONG value)
{
    if (m_output == nullptr || row == nullptr)
        return -1;
    const LONG id = row->commandId;
    if (id < kMidiFirstCommandId || id > kMidiLastCommandId || IsRelativeFeedback(id))
        return -1;
    if (id >= MIDI_DISPLAY_JOG_WHEEL && id <= MIDI_DISPLAY_STRIP_SOLO) {
        BYTE status = 0, data1 = 0, data2 = 0;
        // The value is reduced to 0 or 1 before it becomes a BYTE. A plain cast would turn 256
        // into 0 and send note off.
        if (BuildNoteMessage(id, short(index), value != 0 ? 1 : 0, &status, &data1, &data2))
            (void)m_output->SendShortMessage(status, data1, data2);
    }
    return 0;
}

BOOL CCVMIDIController::BuildNoteMessage(LONG commandId, short index, BYTE value, BYTE* status, BYTE* data1,
                                         BYTE* data2)
{
    if (m_output == nullptr || status == nullptr || data1 == nullptr || data2 == nullptr)
        return FALSE;
    const CCVSimpleArray<CCVMIDIMapping>& mappings = m_mappings[0];
    for (unsigned i = 0; i < mappings.GetCount(); ++i) {
        const CCVMIDIMapping& m = mappings.ElementAt(i);
        if (m.commandId != commandId || m.index != BYTE(index))
            continue;
        *status = value != 0 ? kNoteOn : kNoteOff;
        *data1 = m.note;
        *data2 = value != 0 ? kNoteOnVelocity : 0;
        return TRUE;
    }
    return FALSE;
}
