// A marker: a point on the track's source axis with a kind (one MARKER_KIND bit), a value,
// a property word and, for label markers, a label. Anchors, volume, equaliser, tempo and
// parameter points, effect automation points, measure marks, labels and loop points are all
// markers; the filters combine kinds into masks.
#pragma once

#include "CCVString.h"
#include "CTrackObj.h"
#include "ITrackMarker.h"

class IArchive;

enum MARKER_KIND : DWORD {
    MARKER_KIND_INTRO = 0x1,
    MARKER_KIND_OUTRO = 0x2,
    MARKER_KIND_ANCHOR3 = 0x4,           // counted with the anchors; nothing in the model makes it
    MARKER_KIND_LEVEL_FIRST = 0x10,      // volume points: the bits 0x10 .. 0x8000
    MARKER_KIND_LEVEL_LAST = 0x8000,
    MARKER_KIND_TREBLE = 0x10000,
    MARKER_KIND_MID = 0x20000,
    MARKER_KIND_BASS = 0x40000,
    MARKER_KIND_TEMPO_FIRST = 0x100000,  // tempo points: 0x100000 and 0x200000
    MARKER_KIND_TEMPO_SECOND = 0x200000,
    MARKER_KIND_PARAM_FIRST = 0x400000,  // further parameter points: 0x400000 .. 0x2000000
    MARKER_KIND_PARAM_LAST = 0x2000000,
    MARKER_KIND_LABEL = 0x4000000,
    MARKER_KIND_EFFECT = 0x8000000,      // effect automation: property 9 effect key, 8 parameter
    MARKER_KIND_MEASURE = 0x10000000,    // measure mark from the beat grid
    MARKER_KIND_LOOP_START = 0x40000000,
    MARKER_KIND_LOOP_END = 0x80000000,
};

// Kind masks used by the filters.
constexpr DWORD MARKER_MASK_ANCHORS = 0x7;
constexpr DWORD MARKER_MASK_LEVEL = 0xFFF0;
constexpr DWORD MARKER_MASK_LEVEL_EQ = 0x7FFF0;
constexpr DWORD MARKER_MASK_TEMPO = 0x300000;
constexpr DWORD MARKER_MASK_PARAMS = 0x3F00000;
// The volume points the transition file creates unless it names other bits.
constexpr DWORD MARKER_KIND_TRANSITION_DEFAULT = 0x180;
// A level at or below this gain (dB) counts as silent.
constexpr float MARKER_SILENT_DB = -50.0f;

// Bytes of the TRKM record that precedes the optional label.
constexpr WORD MARKER_CHUNK_RECORD_BYTES = 32;
// Format flag of the TRKM record: the value is a float (else an int32 in hundredths or
// thousandths, by kind).
constexpr WORD MARKER_CHUNK_FLAG_FLOAT = 1;

class CMarker final : public ITrackMarker, public virtual CTrackObj {
public:
    // Kind 0, time 0, value 0.
    CMarker();
    CMarker(LONGLONG time, DWORD kind);
    ~CMarker() override;
    // A new marker (count 1) of the kind at the time; NULL when no memory.
    static CMarker* CMarkerAt(LONGLONG time, DWORD kind);

    DECLARE_CV_STANDALONE_IUNKNOWN
    HRESULT InternalQueryInterface(REFIID riid, void** ppv) override;

    // ITrackMarker (see ITrackMarker.h).
    HRESULT GetTime(LONGLONG* out) override;
    HRESULT SetTime(LONGLONG time) override;
    HRESULT GetKind(DWORD* out) override;
    BOOL IsActive() override { return m_property == 0 ? TRUE : FALSE; }
    HRESULT ReservedText(int, CCVString*) override { return E_NOTIMPL; }
    HRESULT ReservedOp(int, LONG, LONG*) override { return E_NOTIMPL; }
    HRESULT GetId(LONG* out) override;
    HRESULT GetParam(int id, LONG* out) override;
    HRESULT SetParam(int id, LONG value) override;
    HRESULT GetLabel(int id, CCVString* out) override;
    HRESULT SetLabel(int id, const CCVString& label) override;
    HRESULT GetValue(int id, float* out) override;
    HRESULT SetValue(int id, float value) override;

    // CTrackObj (see CTrackObj.h).
    // The plain getters beside the interface's out-parameter forms of the same names.
    using CTrackObj::GetId;
    using CTrackObj::GetKind;
    using CTrackObj::GetZOrder;
    LONGLONG GetStartTime() const override { return m_time; }
    LONGLONG GetEndTime() const override { return m_time; }
    BOOL MoveBy(LONGLONG delta) override;
    BOOL ShiftSource(LONGLONG) override { return TRUE; }
    BOOL CopyRange(LONGLONG start, LONGLONG end, IMusicTime* startTime, IMusicTime* ignored,
                   CTrackObj** out) const override;
    BOOL GetMarker(CMarker** out) override;
    BOOL GetSegment(CSegment** out) override;
    void SetKind(DWORD kind) override { StoreKind(kind); }
    // Base, time (int64), property word (uint32), value (float), label (the framework's
    // standard string form).
    void Serialize(CArchive& ar) override;
    // A "TRKM" chunk: the 32-byte record, then the label as chunk text when there is one.
    HRESULT WriteChunk(IRiffStream* stream) const override;
    BOOL Clone(CTrackObj** out) const override;
    BOOL IsEqual(const CTrackObj* other) const override;

    // Plain accessors.
    LONGLONG GetTimeValue() const { return m_time; }
    DWORD GetPropertyWord() const { return m_property; }
    void SetPropertyWord(DWORD word) { m_property = word; }
    float GetValueFloat() const { return m_value; }
    void SetValueFloat(float value) { m_value = value; }
    const CCVString& GetLabelText() const { return m_label; }
    // Property 9 (effect key) and 8 (parameter index).
    DWORD GetEffectKey() const { return m_property >> 12; }
    DWORD GetParamIndex() const { return m_property & 0xFFF; }

    // Base, time, property word, value and label.
    void CopyFrom(const CMarker& other);
    BOOL IsEqualTo(const CMarker& other) const;

    // Reads a TRKM chunk body of chunkSize bytes into this (new) marker:
    //   uint16 size, uint16 format flags, uint32 kind, int64 time, uint32 property word,
    //   float value (an int32 / 100 for level and equaliser kinds, / 1000 for tempo and
    //   parameter kinds, else 0 when the float flag is clear), uint16 label length + 1,
    //   uint16 0, uint32 0; then, when the size word is 32 and the length word is not 0, the
    //   label as chunk text.
    // TRACKOBJ_E_DAMAGED when the chunk cannot hold the 32-byte record or the label its length
    // word announces, or the label has no end within that length; the marker is then
    // unchanged. E_POINTER for a NULL archive, E_FAIL when the archive cannot be read.
    HRESULT ReadChunk(IArchive* archive, DWORD chunkSize);

private:
    LONGLONG m_time = 0;
    DWORD m_property = 0;
    float m_value = 0.0f;
    CCVString m_label;
};
