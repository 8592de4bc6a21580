// A marker of a track layer or template as the front end and the mix manager see it: a point
// on the track's source time axis (microseconds) with a kind, a value, a property word and a
// label.
#pragma once

#include "CCVString.h"
#include "Unknown.h"

// {A6A18339-A31B-4783-B8FD-BEFC5C2F9852}
constexpr IID IID_ITrackMarker = {0xA6A18339, 0xA31B, 0x4783, {0xB8, 0xFD, 0xBE, 0xFC, 0x5C, 0x2F, 0x98, 0x52}};

// ITrackMarker::GetParam / SetParam ids.
enum TRACKMARKER_PARAM : int {
    TRACKMARKER_PARAM_WORD = 6,    // the whole property word
    TRACKMARKER_PARAM_LOW12 = 8,   // its low 12 bits (effect parameter index)
    TRACKMARKER_PARAM_HIGH20 = 9,  // its high 20 bits (effect key)
    TRACKMARKER_PARAM_ZORDER = 10, // the z-order
};

// ITrackMarker::GetValue / SetValue ids; all three address the one value.
enum TRACKMARKER_VALUE : int {
    TRACKMARKER_VALUE_GAIN = 1,   // level or equaliser gain, dB
    TRACKMARKER_VALUE_PARAM = 2,  // tempo (BPM) or parameter value
    TRACKMARKER_VALUE_EFFECT = 7, // effect parameter value
};

// ITrackMarker::GetLabel / SetLabel id.
constexpr int TRACKMARKER_LABEL_TEXT = 1;

class ITrackMarker : public IUnknown {
public:
    // NULL out pointers give E_INVALIDARG everywhere.
    virtual HRESULT GetTime(LONGLONG* out) = 0;
    virtual HRESULT SetTime(LONGLONG time) = 0;
    virtual HRESULT GetKind(DWORD* out) = 0;
    // 1 when the property word is 0, else 0.
    virtual BOOL IsActive() = 0;
    // Reserved slots: E_NOTIMPL.
    virtual HRESULT ReservedText(int a, CCVString* b) = 0;
    virtual HRESULT ReservedOp(int a, LONG b, LONG* c) = 0;
    virtual HRESULT GetId(LONG* out) = 0;
    // TRACKMARKER_PARAM ids; E_FAIL for other ids.
    virtual HRESULT GetParam(int id, LONG* out) = 0;
    // 6 replaces the word, 8 its low 12 bits, 9 its high 20 bits with value << 12 (the low
    // 12 bits kept), 10 the z-order. S_OK for these, E_FAIL for other ids.
    virtual HRESULT SetParam(int id, LONG value) = 0;
    // Id 1 only, else E_FAIL.
    virtual HRESULT GetLabel(int id, CCVString* out) = 0;
    virtual HRESULT SetLabel(int id, const CCVString& label) = 0;
    // TRACKMARKER_VALUE ids; E_FAIL otherwise.
    virtual HRESULT GetValue(int id, float* out) = 0;
    virtual HRESULT SetValue(int id, float value) = 0;

protected:
    ~ITrackMarker() = default;
};
