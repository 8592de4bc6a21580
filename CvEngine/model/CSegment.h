// A segment: a stretch of the music file placed on the track's source time axis. It plays the
// file from its file offset at its start to its end, backwards when TRACKRANGE_FLAG_REVERSED
// is set. Kind 1 is a plain range of a primary track; kind 2 an overlay range, which carries a
// SEGMENT_EXTENSION exactly while its kind is 2 (records read from storage may break that
// pairing; every operation copes with either).
#pragma once

#include <memory>
#include <vector>

#include "CMusicTime.h"
#include "CTrackObj.h"
#include "ITrackRange.h"

class CBlobStream;
class IArchive;

constexpr DWORD SEGMENT_KIND_PLAIN = 1;
constexpr DWORD SEGMENT_KIND_OVERLAY = 2;
// Both segment kinds, as the filters use it.
constexpr DWORD SEGMENT_KINDMASK_ALL = 3;

// Bytes of the TRKS records: main record, the empty legacy record as written, the extension.
constexpr WORD SEGMENT_CHUNK_MAIN_BYTES = 32;
constexpr WORD SEGMENT_CHUNK_LEGACY_BYTES = 2;
constexpr WORD SEGMENT_CHUNK_OLD_LEGACY_BYTES = 64;
constexpr WORD SEGMENT_CHUNK_EXTENSION_BYTES = 18;

// Overlay placement of a kind-2 segment. The mix manager's overlay re-timing gives the times
// their meaning; the model stores, copies and compares them.
struct SEGMENT_EXTENSION {
    LONGLONG timeA = 0;        // ITrackRange::GetTime type 9 (read only)
    LONGLONG timeB = 0;        // ITrackRange::GetTime / SetTime type 5
    CMusicTime musicTimes[7];  // music times 1..7; 3 is stored in TRKS
    double ratio = 1.0;        // tempo ratio of the overlay segment

    bool operator==(const SEGMENT_EXTENSION& other) const;
};

class CSegment final : public ITrackRange, public virtual CTrackObj {
public:
    // Kind 1, all times 0, no extension.
    CSegment();
    ~CSegment() override;

    DECLARE_CV_STANDALONE_IUNKNOWN
    HRESULT InternalQueryInterface(REFIID riid, void** ppv) override;

    // ITrackRange (see ITrackRange.h).
    HRESULT GetStart(LONGLONG* out) override;
    HRESULT GetEnd(LONGLONG* out) override;
    HRESULT SetStart(LONGLONG start) override;
    HRESULT SetEnd(LONGLONG end) override;
    HRESULT GetKind(DWORD* out) override;
    BOOL IsActive() override { return TRUE; }
    HRESULT GetTime(int type, LONGLONG* out) override;
    HRESULT SetTime(int type, LONGLONG value) override;
    HRESULT GetMusicTime(int index, IMusicTime* out) override;
    HRESULT SetMusicTime(int index, IMusicTime* in) override;
    HRESULT ReservedGet(int, LONGLONG*) override { return E_FAIL; }
    HRESULT ReservedSet(int, LONGLONG) override { return E_FAIL; }
    HRESULT ReservedGetEx(int, void*) override { return E_FAIL; }
    HRESULT ReservedSetEx(int, const void*) override { return E_FAIL; }
    HRESULT GetId(LONG* out) override;
    HRESULT GetZOrder(LONG* out) override;
    HRESULT SetZOrder(LONG zOrder) override;
    HRESULT GetFlags(DWORD* out) override;
    HRESULT SetFlags(DWORD flags) override;
    HRESULT GetRatio(double* out) override;
    HRESULT SetRatio(double ratio) override;

    // CTrackObj (see CTrackObj.h).
    // The plain getters beside the interface's out-parameter forms of the same names.
    using CTrackObj::GetId;
    using CTrackObj::GetKind;
    using CTrackObj::GetZOrder;
    LONGLONG GetStartTime() const override { return m_start; }
    LONGLONG GetEndTime() const override { return m_end; }
    BOOL MoveBy(LONGLONG delta) override;
    BOOL ShiftSource(LONGLONG delta) override;
    BOOL CopyRange(LONGLONG start, LONGLONG end, IMusicTime* startTime, IMusicTime* ignored,
                   CTrackObj** out) const override;
    BOOL GetMarker(CMarker** out) override;
    BOOL GetSegment(CSegment** out) override;
    // Kind 1 frees the extension, kind 2 creates one when there is none; then stores the kind.
    void SetKind(DWORD kind) override;
    // Base, start, end, file offset (int64), flags (int32), extension present (int32 0/1),
    // then the extension: 8 zero bytes and music time 3 (double; ignored on loading), time B
    // (int64), ratio (double), music times 1..7 (double each). Time A is not stored.
    void Serialize(CArchive& ar) override;
    // A "TRKS" chunk: the main record, and for kind 2 with an extension the empty legacy
    // record and the extension record (WriteRecord).
    HRESULT WriteChunk(IRiffStream* stream) const override;
    BOOL Clone(CTrackObj** out) const override;
    BOOL IsEqual(const CTrackObj* other) const override;

    // Plain accessors.
    void SetRange(LONGLONG start, LONGLONG end)
    {
        m_start = start;
        m_end = end;
    }
    LONGLONG GetFileOffset() const { return m_fileOffset; }
    void SetFileOffset(LONGLONG offset) { m_fileOffset = offset; }
    DWORD GetFlagsWord() const { return m_flags; }
    bool IsReversed() const { return (m_flags & TRACKRANGE_FLAG_REVERSED) != 0; }
    // The file position played at the end (ITrackRange::GetTime type 2).
    LONGLONG GetFarPosition() const;
    bool HasExtension() const { return m_pExtension != nullptr; }
    // NULL without an extension.
    const SEGMENT_EXTENSION* GetExtension() const { return m_pExtension.get(); }
    SEGMENT_EXTENSION* GetExtension() { return m_pExtension.get(); }

    // Base fields, the five segment fields, and the extension when the source has one
    // (created here when missing; an own extension is kept when the source has none).
    void CopyFrom(const CSegment& other);
    // Base and the five fields equal, and the extensions equal when both have one.
    BOOL IsEqualTo(const CSegment& other) const;

    // The TRKS body as a byte record (the blob form):
    //   main record: uint16 size 32, uint16 flags, uint32 kind, int64 start, end, file offset;
    //   for kind 2 with an extension: uint16 2 (the empty legacy record), then uint16 18,
    //   int32 whole measures and float fraction of music time 3, double ratio.
    void WriteRecord(CBlobStream& blob) const;
    // Parses a TRKS body from the blob's read position into this (new) segment. The main record's
    // size word S must be at least 2 and the data must hold those S bytes (fields beyond S
    // keep their defaults); otherwise TRACKOBJ_E_DAMAGED. For kind 2 the extension is created
    // when missing; the legacy record at byte S (empty, or the older 64-byte form giving time
    // A and the ratio from its source length) and the extension record after it are read as
    // far as they go: a record cut short ends its reader at the missing field and the fields
    // read so far stay (S_OK).
    HRESULT ReadRecord(CBlobStream& blob);
    // Reads the chunk body of chunkSize bytes from the archive and parses it (ReadRecord).
    // Only the bytes the records can address are read, so a huge chunk costs no huge buffer.
    // E_POINTER for a NULL archive, E_FAIL when the archive cannot be read.
    HRESULT ReadChunk(IArchive* archive, DWORD chunkSize);

private:
    // A new segment equal to this one (count 1); NULL when no memory.
    CSegment* NewCopy() const;

    LONGLONG m_start = 0;
    LONGLONG m_end = 0;
    LONGLONG m_fileOffset = 0;
    DWORD m_flags = 0;
    std::unique_ptr<SEGMENT_EXTENSION> m_pExtension;
};
