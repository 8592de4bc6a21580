// A MIDI output that records what the controller sends, attached to the global controller for
// the life of one test.
#pragma once

#include <atomic>
#include <ostream>
#include <vector>

#include "CCVMIDIController.h"

namespace midi {

// Stands in for a MIDI device: each short message the controller sends is appended to a list that
// a test compares with the expected one. AttachedOutput creates the recorder and hands it to the
// global controller, and its destructor undoes that. The recorder is reference counted and frees
// itself on the last Release.
struct Message {
    BYTE status;
    BYTE data1;
    BYTE data2;
    bool operator==(const Message& o) const { return status == o.status && data1 == o.data1 && data2 == o.data2; }
};

// GoogleTest finds this by argument lookup for failure messages; without the casts the bytes would
// print as characters.
inline void PrintTo(const Message& m, std::ostream* os)
{
    *os << "{" << int(m.status) << ", " << int(m.data1) << ", " << int(m.data2) << "}";
}

class RecordingOutput final : public IMidiOutput {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IMidiOutput)) {
            *ppv = static_cast<IMidiOutput*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ULONG(++m_count); }
    ULONG Release() override
    {
        // The count is kept in a local because members can't be read after delete this.
        const LONG n = --m_count;
        if (n == 0)
            delete this;
        return ULONG(n);
    }
    HRESULT SendShortMessage(BYTE status, BYTE data1, BYTE data2) override
    {
        m_sent.push_back({status, data1, data2});
        return S_OK;
    }
    const std::vector<Message>& Sent() const { return m_sent; }

private:
    ~RecordingOutput() = default;
    // Starts at 1 for the creator, whose reference ~AttachedOutput gives back.
    std::atomic<LONG> m_count{1};
    std::vector<Message> m_sent;
};

// Attaches a new recording output; detaches it and clears the mappings when it goes.
class AttachedOutput {
public:
    AttachedOutput() : m_output(new RecordingOutput()) { GetMidiController().AttachOutput(m_output); }
    ~AttachedOutput()
    {
        // Detached before the Release below, so the controller isn't left pointing at a freed
        // output.
        GetMidiController().AttachOutput(nullptr);
        GetMidiController().ClearMappings();
        m_output->Release();
    }
    RecordingOutput* Output() const { return m_output; }

    AttachedOutput(const AttachedOutput&) = delete;
    AttachedOutput& operator=(const AttachedOutput&) = delete;

private:
    RecordingOutput* m_output;
};

} // namespace midi
