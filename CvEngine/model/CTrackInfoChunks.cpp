/*
 * Stores one track as a run of chunks in a RIFF stream and rebuilds a track from such a run.
 * Writing starts with a fixed-layout header, adds optional chunks for values that are set, then
 * passes the same stream to the template, the effects manager and the layers for their own parts.
 * Reading walks the child chunks in any order, hands each known one to its reader, and then loads
 * template, effects and layers. The beat map comes last because it depends on tempo, template and
 * layers. Byte offsets in the writer and the readers must change together.
 */
#include "CTrackInfoChunks.h"

#include <cmath>
#include <cstring>

#include "Archive.h"
#include "CEfxInfoCntr.h"
#include "CRiffStrings.h"
#include "CEfxManager.h"
#include "CTrackInfo.h"
#include "LittleEndian.h"

namespace {

using LittleEndian::PutU16;
using LittleEndian::PutU32;
using LittleEndian::GetU16;
using LittleEndian::GetU32;

// Stores the bit pattern of the float, so the value survives exactly and PutU32 alone decides the
// byte order.
void PutFloat(BYTE* p, float f)
{
    DWORD v = 0;
    std::memcpy(&v, &f, sizeof v);
    PutU32(p, v);
}

float GetFloat(const BYTE* p)
{
    const DWORD v = GetU32(p);
    float f = 0.0f;
    std::memcpy(&f, &v, sizeof f);
    return f;
}

// The tempo a stored header value reads as: the float nearest value / 1000.
float StoredToTempo(LONG stored)
{
    // Divides in double and rounds to float once. TempoToStored and the exact-tempo test in
    // WriteChunks compare floats for equality against this result, so a change in the arithmetic
    // here changes what they store.
    return float(double(stored) / 1000.0);
}

// Tempo x 1000 toward zero, kept inside the int32 range (a NaN stores 0). A tempo read from a
// header is the float nearest the stored thousandths, which may lie just below them in size
// (99.991 reads as 99.99099...); truncated, it would store one less at every save. So when
// the value one thousandth further from zero reads as this very float, that value is stored:
// a reopened tempo saves as the value it was read from, and tempos set otherwise still store
// their truncation.
LONG TempoToStored(float bpm)
{
    // A float times 1000 fits a double without rounding, so the truncation sees the true product.
    // For example 120.0 gives 120000; the next value, 120001, reads as 120.001, so 120000 is kept.
    const double v = std::trunc(double(bpm) * 1000.0);
    if (!(v == v))
        return 0;
    // The limits are tested before the cast because converting an out-of-range double to an
    // integer is undefined. They also leave room for the step of one below: past these tests
    // stored lies between -2147483647 and 2147483646.
    if (v >= 2147483647.0)
        return 2147483647;
    if (v <= -2147483648.0)
        return LONG(-2147483647 - 1);
    const LONG stored = LONG(v);
    const LONG further = bpm > 0.0f ? stored + 1 : stored - 1;
    return StoredToTempo(further) == bpm ? further : stored;
}

// Writes one chunk holding bytes; FALSE when the stream refuses or the write throws.
bool WriteBytesChunk(IRiffStream* stream, DWORD id, const BYTE* bytes, UINT count)
{
    IArchive* archive = nullptr;
    if (!stream->CreateChunk(id, &archive) || archive == nullptr)
        return false;
    // A CException from the archive ends here as a FALSE return, which WriteChunks reports as
    // E_FAIL.
    try {
        archive->Write(bytes, count);
    } catch (const CException&) {
        return false;
    }
    stream->CloseChunk();
    return true;
}

bool WriteStringChunk(IRiffStream* stream, DWORD id, const CCVString& text)
{
    IArchive* archive = nullptr;
    if (!stream->CreateChunk(id, &archive) || archive == nullptr)
        return false;
    if (FAILED(CvWriteStringChunkText(archive, text)))
        return false;
    stream->CloseChunk();
    return true;
}

// Reads at most count bytes of the chunk into a zeroed buffer. FALSE when the archive throws.
bool ReadZeroFilled(IArchive* archive, DWORD chunkSize, BYTE* buffer, UINT count)
{
    std::memset(buffer, 0, count);
    // A chunk shorter than the buffer is accepted and its missing tail reads as zeros, not as the
    // track's defaults. A 40-byte header chunk, for instance, yields key adjustment 0.0, blend
    // mode 0 and lane (0, 0).
    const UINT want = chunkSize < count ? UINT(chunkSize) : count;
    UINT got = 0;
    try {
        archive->Read(buffer, want, &got);
    } catch (const CException&) {
        std::memset(buffer, 0, count);
        return false;
    }
    return true;
}

HRESULT ReadStringInto(IArchive* archive, DWORD chunkSize, CCVString& text)
{
    if (archive == nullptr)
        return E_POINTER;
    // Read into a local first, so the caller's string keeps its old value when the read fails.
    CCVString read;
    const HRESULT hr = CvReadStringChunkText(archive, chunkSize, read);
    if (FAILED(hr))
        return hr;
    text = read;
    return S_OK;
}

} // namespace

// Stops at the first failure, with the chunks written so far left in the stream. Empty or unset
// values get no chunk, and ReadChunks does not reset the path, names, time or volume fields it
// finds no chunk for, so a track being read into should be a fresh one.
HRESULT CTrackInfoChunks::WriteChunks(const CTrackInfo* track, IRiffStream* stream, BOOL objectsAlsoInTrki)
{
    if (track == nullptr || stream == nullptr)
        return E_POINTER;
    // The display and edit getters are not const in their interfaces but only read.
    CTrackInfo* t = const_cast<CTrackInfo*>(track);

    // Zeroed first, so the bytes between the size word and the file id at offset 8 go out as
    // zeros.
    BYTE header[kTrackHeaderBytes] = {};
    PutU16(header, WORD(kTrackHeaderBytes));
    track->GetMusicFileId().GetBytes(header + 8);
    PutU32(header + 24, DWORD(TempoToStored(track->GetTempo())));
    LONG aux = 0;
    t->GetAuxValue(&aux);
    PutU32(header + 28, DWORD(aux));
    PutU32(header + 32, track->GetStyleFlagsWord());
    PutU32(header + 36, track->GetModeFlags());
    PutFloat(header + 40, track->GetKeyAdjustment());
    DWORD blend = 0;
    t->GetBlendMode(&blend);
    PutU32(header + 44, blend);
    LONG key1 = 0;
    LONG key2 = 0;
    t->GetAutomationLane(&key1, &key2);
    PutU32(header + 48, DWORD(key1));
    PutU32(header + 52, DWORD(key2));
    if (!WriteBytesChunk(stream, kChunkIdTrackHeader, header, sizeof header))
        return E_FAIL;
    // Thousandths that read back as another tempo would move the edge measures of every layer
    // map laid out from it: the tempo itself goes along.
    const float tempo = track->GetTempo();
    // A tempo of 128.0005 stores as 128000, which reads back as 128.0, so the extra chunk carries
    // the float itself. A tempo of 120.0 survives the thousandths and needs none. NaN and infinity
    // are kept out because no stored thousandths could equal them.
    if (std::isfinite(tempo) && StoredToTempo(TempoToStored(tempo)) != tempo) {
        BYTE exact[kExactTempoBytes] = {};
        PutU16(exact, WORD(kExactTempoBytes));
        PutFloat(exact + 4, tempo);
        if (!WriteBytesChunk(stream, kChunkIdExactTempo, exact, sizeof exact))
            return E_FAIL;
    }

    if (!track->GetFilePath().IsEmpty() && !WriteStringChunk(stream, kChunkIdTrackFile, track->GetFilePath()))
        return E_FAIL;
    CCVString name;
    if (track->GetTransitionInName(&name) && !WriteStringChunk(stream, kChunkIdTransitionIn, name))
        return E_FAIL;
    if (track->GetTransitionOutName(&name) && !WriteStringChunk(stream, kChunkIdTransitionOut, name))
        return E_FAIL;

    const SYSTEMTIME& st = track->GetModifiedTime();
    const WORD stFields[8] = {st.wYear, st.wMonth, st.wDayOfWeek, st.wDay, st.wHour, st.wMinute, st.wSecond,
                              st.wMilliseconds};
    // An all-zero time counts as not set and is left out. Unlike the header, this chunk has no
    // leading size word: it is just the eight 16-bit fields.
    bool timeSet = false;
    BYTE time[kModifiedTimeBytes] = {};
    for (int i = 0; i < 8; ++i) {
        PutU16(time + 2 * i, stFields[i]);
        timeSet = timeSet || stFields[i] != 0;
    }
    if (timeSet && !WriteBytesChunk(stream, kChunkIdModifiedTime, time, sizeof time))
        return E_FAIL;

    int id1 = -1;
    int id2 = -1;
    float value1 = 0.0f;
    float value2 = 0.0f;
    t->GetVolumeTransitions(&id1, &value1, &id2, &value2);
    // An id of -1 means no transition, and one set id is enough to write both pairs. The unused -1
    // goes out as 0xFFFFFFFF and turns back into -1 through the LONG cast on reading.
    if (id1 != -1 || id2 != -1) {
        BYTE volume[kVolumeTransitionBytes] = {};
        PutU16(volume, WORD(kVolumeTransitionBytes));
        PutU32(volume + 4, DWORD(id1));
        PutFloat(volume + 8, value1);
        PutU32(volume + 12, DWORD(id2));
        PutFloat(volume + 16, value2);
        if (!WriteBytesChunk(stream, kChunkIdVolumeTransitions, volume, sizeof volume))
            return E_FAIL;
    }

    HRESULT hr = track->GetTemplate().SaveRiff(stream);
    if (FAILED(hr))
        return hr;

    // Writing requires an effects manager and fails without one, whereas ReadChunks simply skips
    // the effects step.
    CEfxManager* effects = track->GetEffects();
    if (effects == nullptr)
        return E_POINTER;
    hr = effects->WriteTrackEffects(stream);
    if (FAILED(hr))
        return hr;

    return track->GetLayers().SaveRiff(stream, objectsAlsoInTrki, track->IsPrimary());
}

// The first telling child decides: an old track header or a layer list ends the scan, whichever
// comes first. A stream with neither, or a NULL stream, counts as having no layers.
DWORD CTrackInfoChunks::DetectVersion(IRiffStream* stream)
{
    if (stream == nullptr)
        return TRACKCHUNKS_VERSION_NOLAYERS;
    for (int n = 0;; ++n) {
        DWORD id = 0;
        if (!stream->GetChildId(n, &id))
            break;
        if (id == kChunkIdOldTrackHeader)
            return TRACKCHUNKS_VERSION_OLDEST;
        if (id == kListTypeTrackLayer)
            return TRACKCHUNKS_VERSION_LAYERS;
    }
    return TRACKCHUNKS_VERSION_NOLAYERS;
}

// Fills the track in place, so after a failure it holds whatever was read up to then. A version of
// 0 asks for detection from the chunks themselves.
HRESULT CTrackInfoChunks::ReadChunks(DWORD version, IRiffStream* stream, CTrackInfo* track)
{
    if (stream == nullptr || track == nullptr)
        return E_POINTER;
    // The intro and outro flags are not among the stored header fields, so each read starts them
    // from this same state.
    track->SetIntroCustom(FALSE);
    track->SetOutroCustom(FALSE);
    track->SetIntroApplied(TRUE);
    track->SetOutroApplied(TRUE);
    track->MarkForRecalculation();
    if (version == 0)
        version = DetectVersion(stream);

    // The header and text chunks first; the beat map is laid out at the end, once the
    // template and the layers it depends on are in.
    bool haveExactTempo = false;
    float exactTempo = 0.0f;
    for (int n = 0;; ++n) {
        DWORD id = 0;
        if (!stream->GetChildId(n, &id))
            break;
        if (id == kChunkIdExactTempo) {
            IArchive* archive = nullptr;
            DWORD size = 0;
            BYTE b[kExactTempoBytes];
            // An exact-tempo chunk that is too short or cannot be read is passed over without
            // failing the track, since the header's thousandths still give a usable tempo.
            if (stream->OpenChunk(n, &archive, &size) && archive != nullptr && size >= kExactTempoBytes &&
                ReadZeroFilled(archive, size, b, sizeof b)) {
                exactTempo = GetFloat(b + 4);
                haveExactTempo = true;
            }
            continue;
        }
        // Other ids are left alone here; the template, effects and layer loaders go through the
        // same stream afterwards.
        if (id != kChunkIdTrackHeader && id != kChunkIdTrackFile && id != kChunkIdTransitionIn &&
            id != kChunkIdTransitionOut && id != kChunkIdModifiedTime && id != kChunkIdVolumeTransitions)
            continue;
        IArchive* archive = nullptr;
        DWORD size = 0;
        if (!stream->OpenChunk(n, &archive, &size) || archive == nullptr)
            return E_FAIL;
        HRESULT hr = S_OK;
        switch (id) {
        case kChunkIdTrackHeader: hr = ReadHeaderChunk(archive, size, track); break;
        case kChunkIdTrackFile: hr = ReadFileChunk(archive, size, track); break;
        case kChunkIdTransitionIn: hr = ReadTransitionInChunk(archive, size, track); break;
        case kChunkIdTransitionOut: hr = ReadTransitionOutChunk(archive, size, track); break;
        case kChunkIdModifiedTime: hr = ReadDmctChunk(archive, size, track); break;
        default: hr = ReadVolumeTransitionChunk(archive, size, track); break;
        }
        // Only real failures stop the loop. The S_FALSE that ReadDmctChunk gives for an oversized
        // chunk passes, and the track keeps its earlier time. When an id occurs twice, the later
        // chunk overwrites the earlier one.
        if (FAILED(hr))
            return hr;
    }

    // The exact value only refines the header and never overrides it. With 128000 in the header,
    // 128.0005 truncates to the same thousandths and is restored; had the header been rewritten to
    // 130000, the leftover 128.0005 would be ignored.
    if (haveExactTempo && std::isfinite(exactTempo) && exactTempo > 0.0f &&
        TempoToStored(exactTempo) == TempoToStored(track->GetTempo()))
        track->RestoreTempo(exactTempo);

    // Passed to FinishChunkRead, which fits the grid period to the tempo when no template header
    // was stored. The tempo must therefore be final by that point.
    const BOOL templateHeader = CTrackTemplate::HasStoredHeader(stream);
    HRESULT hr = track->GetTemplate().LoadRiff(stream);
    if (FAILED(hr))
        return hr;

    if (CEfxManager* effects = track->GetEffects()) {
        hr = effects->ReadTrackEffects(stream);
        if (FAILED(hr))
            return hr;
    }

    hr = track->GetLayers().LoadRiff(stream, version);
    if (FAILED(hr))
        return hr;
    return track->FinishChunkRead(templateHeader);
}

HRESULT CTrackInfoChunks::ReadHeaderChunk(IArchive* archive, DWORD chunkSize, CTrackInfo* track)
{
    if (archive == nullptr || track == nullptr)
        return E_POINTER;
    // The size word at the start is not consulted; the chunk's own size decides how much is read.
    BYTE h[kTrackHeaderBytes];
    if (!ReadZeroFilled(archive, chunkSize, h, sizeof h))
        return E_FAIL;
    CMusicFileId id;
    id.SetBytes(h + 8);
    track->SetMusicFileId(id);
    // As stored, not clamped: library and analysis tempos are stored unclamped.
    track->RestoreTempo(StoredToTempo(LONG(GetU32(h + 24))));
    track->SetAuxValue(LONG(GetU32(h + 28)));
    track->SetStyleFlagsWord(GetU32(h + 32));
    track->SetModeFlags(GetU32(h + 36));
    track->SetKeyAdjustment(GetFloat(h + 40));
    track->SetBlendMode(GetU32(h + 44));
    track->SetAutomationLane(LONG(GetU32(h + 48)), LONG(GetU32(h + 52)));
    return S_OK;
}

namespace {
// A text chunk of the track: read (bounded by the chunk) and handed to store on success.
template <class Store>
HRESULT ReadTextChunk(IArchive* archive, DWORD chunkSize, CTrackInfo* track, Store store)
{
    if (track == nullptr)
        return E_POINTER;
    CCVString text;
    const HRESULT hr = ReadStringInto(archive, chunkSize, text);
    // The setter runs only after a successful read, so a failed one leaves the track's field as it
    // was.
    if (SUCCEEDED(hr))
        store(track, text);
    return hr;
}
} // namespace

HRESULT CTrackInfoChunks::ReadFileChunk(IArchive* archive, DWORD chunkSize, CTrackInfo* track)
{
    return ReadTextChunk(archive, chunkSize, track, [](CTrackInfo* t, const CCVString& text) { t->SetFilePath(text); });
}

HRESULT CTrackInfoChunks::ReadTransitionInChunk(IArchive* archive, DWORD chunkSize, CTrackInfo* track)
{
    return ReadTextChunk(archive, chunkSize, track, [](CTrackInfo* t, const CCVString& text) { t->SetTransitionInName(text); });
}

HRESULT CTrackInfoChunks::ReadTransitionOutChunk(IArchive* archive, DWORD chunkSize, CTrackInfo* track)
{
    return ReadTextChunk(archive, chunkSize, track, [](CTrackInfo* t, const CCVString& text) { t->SetTransitionOutName(text); });
}

HRESULT CTrackInfoChunks::ReadDmctChunk(IArchive* archive, DWORD chunkSize, CTrackInfo* track)
{
    if (archive == nullptr || track == nullptr)
        return E_POINTER;
    // A longer chunk is not taken for a time and is skipped. A shorter one is accepted with zeros
    // for the rest: 8 bytes give the date with a time of 00:00:00.
    if (chunkSize > kModifiedTimeBytes)
        return S_FALSE;
    BYTE b[kModifiedTimeBytes];
    if (!ReadZeroFilled(archive, chunkSize, b, sizeof b))
        return E_FAIL;
    SYSTEMTIME st{};
    // The day of the week sits between month and day, matching the order in which WriteChunks puts
    // the fields.
    st.wYear = GetU16(b);
    st.wMonth = GetU16(b + 2);
    st.wDayOfWeek = GetU16(b + 4);
    st.wDay = GetU16(b + 6);
    st.wHour = GetU16(b + 8);
    st.wMinute = GetU16(b + 10);
    st.wSecond = GetU16(b + 12);
    st.wMilliseconds = GetU16(b + 14);
    track->SetModifiedTime(st);
    return S_OK;
}

HRESULT CTrackInfoChunks::ReadVolumeTransitionChunk(IArchive* archive, DWORD chunkSize, CTrackInfo* track)
{
    if (archive == nullptr || track == nullptr)
        return E_POINTER;
    BYTE b[kVolumeTransitionBytes];
    if (!ReadZeroFilled(archive, chunkSize, b, sizeof b))
        return E_FAIL;
    // The setter's own result is returned, so a failure code from it ends ReadChunks too.
    return track->SetVolumeTransitions(int(LONG(GetU32(b + 4))), GetFloat(b + 8), int(LONG(GetU32(b + 12))),
                                       GetFloat(b + 16));
}
