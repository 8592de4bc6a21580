/*
 * Loads and saves a mix as a RIFF file holding a track list, a globals list, a version record and
 * an optional video list. The file reader and the memory reader differ only in how they open the
 * RIFF object; both then run one shared routine that locates the children, parses tracks and
 * globals into temporaries and passes these to the caller at the end. The writer builds the whole
 * form in memory and saves it as its last step. The code works at the stream's current list level,
 * so a Descend or CreateList is paired with an Ascend before a sibling is handled.
 */
#include "MixFile.h"

#include <atomic>
#include <cstring>
#include <new>

#include "Archive.h"
#include "CEfxInfoCntr.h"
#include "CRiffFile.h"
#include "CTrackInfo.h"
#include "CTrackInfoChunks.h"
#include "CTrackInfoContainer.h"
#include "IVideoMixFile.h"
#include "LittleEndian.h"
#include "MixGlobals.h"

namespace {

using LittleEndian::PutU16;
using LittleEndian::PutU32;
using LittleEndian::GetU32;

// One serial per track list read, over the life of the process; the video module matches
// its per-track data to tracks by it.
std::atomic<LONG> g_nextLoadSerial{0};

// Reads at most count bytes of child n into a zeroed buffer. FALSE when it cannot be opened
// or read.
bool ReadChildZeroFilled(IRiffStream* stream, int n, BYTE* buffer, UINT count)
{
    // Bytes the chunk does not supply stay 0 and bytes beyond count are ignored, so records of
    // other lengths load too: an 8-byte version record, for example, leaves the writer field 0.
    std::memset(buffer, 0, count);
    IArchive* archive = nullptr;
    DWORD size = 0;
    if (!stream->OpenChunk(n, &archive, &size) || archive == nullptr)
        return false;
    UINT got = 0;
    try {
        archive->Read(buffer, size < count ? UINT(size) : count, &got);
    } catch (const CException&) {
        // The failed read may have filled part of the buffer already.
        std::memset(buffer, 0, count);
        return false;
    }
    return true;
}

// The tracks of the current "TRKL" list into tracks. *version is the version record's
// version; it is worked out from the first track list when still 0.
bool ReadTrackList(IRiffStream* stream, DWORD* version, CTrackInfoContainer& tracks, IVideoMixFile* video)
{
    bool first = true;
    for (int n = 0;; ++n) {
        DWORD id = 0;
        if (!stream->GetChildId(n, &id))
            break;
        if (id != kListTypeTrack)
            continue;
        if (!stream->Descend(n))
            return false;
        // Only the first track is inspected, and only when the version record gave 0. The answer
        // is stored in *version, so later tracks are parsed with the same layout and the caller
        // sees the derived value.
        if (first && *version == 0) {
            DWORD firstChild = 0;
            const bool oldest = stream->GetChildId(0, &firstChild) && firstChild == kChunkIdOldTrackHeader;
            *version = oldest ? MIXFILE_VERSION_OLDEST : MIXFILE_VERSION_NOLAYERS;
        }
        first = false;
        // Taken before the track is read, so a failed read uses up a number. The same serial goes
        // to the track and to the video module, which is what ties the two together.
        const LONG serial = g_nextLoadSerial.fetch_add(1);
        CTrackInfo* track = new (std::nothrow) CTrackInfo;
        if (track == nullptr) {
            stream->Ascend();
            return false;
        }
        HRESULT hr = CTrackInfoChunks::ReadChunks(*version, stream, track);
        if (SUCCEEDED(hr)) {
            track->SetLoadSerial(serial);
            hr = tracks.AddCopy(track);
        }
        // Drops this function's own reference on success and failure alike; the container has its
        // own copy.
        track->Release();
        if (FAILED(hr)) {
            stream->Ascend();
            return false;
        }
        if (video != nullptr)
            (void)video->ReadTrackChunks(stream, serial); // the module's own data: optional
        if (!stream->Ascend())
            return false;
    }
    return true;
}

BOOL ReadMixFromRiff(CRiffFile& riff, MIXFILE_VERSIONINFO* versionOut, CTrackInfoContainer* tracks,
                     MIX_GLOBALS* globals, IVideoMixFile* video, DWORD* fileVersion)
{
    // -1 means not found, since 0 is a valid child index.
    int trackList = -1;
    int globalList = -1;
    int videoList = -1;
    BYTE versionBytes[kMixVersionInfoBytes] = {};
    // Locates everything before parsing, because the track layout depends on the version and the
    // writer places the version record after the track list. The first list of each type wins; a
    // missing version record leaves zeros, an unreadable one fails the load.
    for (int n = 0;; ++n) {
        DWORD id = 0;
        if (!riff.GetChildId(n, &id))
            break;
        if (id == kListTypeTrackList && trackList < 0)
            trackList = n;
        else if (id == kListTypeGlobals && globalList < 0)
            globalList = n;
        else if (id == kListTypeVideo && videoList < 0)
            videoList = n;
        else if (id == kChunkIdMixVersion && !ReadChildZeroFilled(&riff, n, versionBytes, sizeof versionBytes))
            return FALSE;
    }
    MIXFILE_VERSIONINFO info{};
    // Low byte first: 0x34 0x12 gives 0x1234.
    info.size = WORD(versionBytes[0] | versionBytes[1] << 8);
    info.reserved = WORD(versionBytes[2] | versionBytes[3] << 8);
    info.version = GetU32(versionBytes + 4);
    info.writer = GetU32(versionBytes + 8);
    // Given out before the lists are checked, so the caller learns the recorded version even when
    // the load then fails.
    if (versionOut != nullptr)
        *versionOut = info;
    if (trackList < 0 || globalList < 0)
        return FALSE;

    // A local container, so a failure further on leaves the caller's tracks as they were.
    CTrackInfoContainer read;
    DWORD version = info.version;
    if (!riff.Descend(trackList))
        return FALSE;
    const bool tracksRead = ReadTrackList(&riff, &version, read, video);
    // Ascend is evaluated first, so the list is left even when reading the tracks failed.
    if (!riff.Ascend() || !tracksRead)
        return FALSE;
    // Still 0 if the record gave 0 and the list held no track.
    info.version = version;
    if (versionOut != nullptr)
        *versionOut = info;

    MIX_GLOBALS readGlobals;
    if (!riff.Descend(globalList))
        return FALSE;
    const HRESULT hr = ReadMixGlobals(&riff, &readGlobals);
    if (!riff.Ascend() || FAILED(hr))
        return FALSE;

    // A missing list or a NULL module skips this step, but a list that is present must read
    // successfully, unlike the per-track video data.
    if (videoList >= 0 && video != nullptr) {
        if (!riff.Descend(videoList))
            return FALSE;
        const HRESULT videoResult = video->ReadMixChunks(&riff);
        riff.Ascend();
        if (FAILED(videoResult))
            return FALSE;
    }

    // Everything read: hand it over.
    if (FAILED(tracks->AppendCopiesOf(read)))
        return FALSE;
    // Done after the append, the step that can still fail, so a failed append leaves the caller's
    // globals unchanged.
    MIX_GLOBALS::CopyFrom(&readGlobals, globals);
    if (fileVersion != nullptr) {
        // Stays 0 when the version is unknown, as GetMixFileVersion then leaves it untouched.
        DWORD v = 0;
        GetMixFileVersion(&info, &v);
        *fileVersion = v;
    }
    return TRUE;
}

} // namespace

void ClearMixFileVersionInfo(MIXFILE_VERSIONINFO* info)
{
    if (info != nullptr)
        *info = MIXFILE_VERSIONINFO{};
}

void InitMixFileVersionInfo(MIXFILE_VERSIONINFO* info)
{
    if (info == nullptr)
        return;
    info->size = WORD(kMixVersionInfoBytes);
    info->reserved = 0;
    info->version = MIXFILE_VERSION_CURRENT;
    info->writer = MIXFILE_VERSION_WRITER;
}

// Version 0 counts as unknown and gives FALSE. A NULL version pointer is allowed and turns the
// call into a plain test.
BOOL GetMixFileVersion(const MIXFILE_VERSIONINFO* info, DWORD* version)
{
    if (info == nullptr || info->version == 0)
        return FALSE;
    if (version != nullptr)
        *version = info->version;
    return TRUE;
}

BOOL ReadMixFile(MIXFILE_VERSIONINFO* version, const CCVString& path, CTrackInfoContainer* tracks,
                 MIX_GLOBALS* globals, IVideoMixFile* video, DWORD* fileVersion)
{
    // The outputs are reset before the arguments are checked, so they hold zeros on an early
    // return.
    ClearMixFileVersionInfo(version);
    if (fileVersion != nullptr)
        *fileVersion = 0;
    if (tracks == nullptr || globals == nullptr)
        return FALSE;
    CRiffFile riff;
    DWORD formType = 0; // returned by the open, not compared: the children decide
    if (!riff.Open(path, TRUE, &formType))
        return FALSE;
    return ReadMixFromRiff(riff, version, tracks, globals, video, fileVersion);
}

BOOL ReadMixFileFromMemory(MIXFILE_VERSIONINFO* version, const BYTE* data, UINT size, CTrackInfoContainer* tracks,
                           MIX_GLOBALS* globals, IVideoMixFile* video, DWORD* fileVersion)
{
    ClearMixFileVersionInfo(version);
    if (fileVersion != nullptr)
        *fileVersion = 0;
    if (data == nullptr || tracks == nullptr || globals == nullptr)
        return FALSE;
    CRiffFile riff;
    // The reader only reads the block in place.
    if (!riff.OpenMemory(const_cast<BYTE*>(data), size))
        return FALSE;
    return ReadMixFromRiff(riff, version, tracks, globals, video, fileVersion);
}

// Writes into the current list, which the caller has created. Header layout: size word, two zero
// bytes, then the gain at offset 4; the effect chunks follow as siblings.
HRESULT WriteMixGlobals(IRiffStream* stream, const MIX_GLOBALS* globals)
{
    if (stream == nullptr || globals == nullptr)
        return E_POINTER;
    IArchive* archive = nullptr;
    if (!stream->CreateChunk(kChunkIdGlobalsHeader, &archive) || archive == nullptr)
        return E_FAIL;
    BYTE header[kMixGlobalsHeaderBytes] = {};
    PutU16(header, WORD(kMixGlobalsHeaderBytes));
    DWORD gain = 0;
    // Stores the float's bit pattern, not a rounded number: -6.0 dB is 0xC0C00000, written as 00
    // 00 C0 C0.
    std::memcpy(&gain, &globals->masterGainDb, sizeof gain);
    PutU32(header + 4, gain);
    try {
        archive->Write(header, sizeof header);
    } catch (const CException&) {
        return E_FAIL;
    }
    // The header has to be closed before the effects add their own chunks beside it.
    stream->CloseChunk();
    return CEfxInfoCntr::WriteChunks(&globals->effects, stream);
}

HRESULT ReadMixGlobals(IRiffStream* stream, MIX_GLOBALS* globals)
{
    if (stream == nullptr || globals == nullptr)
        return E_POINTER;
    // Without a header chunk the present gain is kept; with several, the last one counts.
    float gainDb = globals->masterGainDb;
    for (int n = 0;; ++n) {
        DWORD id = 0;
        if (!stream->GetChildId(n, &id))
            break;
        if (id != kChunkIdGlobalsHeader)
            continue;
        BYTE header[kMixGlobalsHeaderBytes];
        if (!ReadChildZeroFilled(stream, n, header, sizeof header))
            return E_FAIL;
        const DWORD bits = GetU32(header + 4);
        std::memcpy(&gainDb, &bits, sizeof gainDb);
    }
    // Effects are read into a local first and the gain is assigned last, so a failed read changes
    // neither.
    CEfxInfoCntr effects;
    const HRESULT hr = CEfxInfoCntr::ReadChunks(&effects, stream);
    if (FAILED(hr))
        return hr;
    try {
        globals->effects.CopyFrom(effects);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    globals->masterGainDb = gainDb;
    return hr;
}

BOOL WriteMixFile(const MIXFILE_VERSIONINFO* version, const CCVString& path, const CTrackInfoContainer* tracks,
                  const MIX_GLOBALS* globals, IVideoMixFile* video, const RiffFaultHook& faultHook)
{
    if (version == nullptr || tracks == nullptr || globals == nullptr)
        return FALSE;
    CRiffFile riff;
    // Installed before the form is created, so the hook is in place for the whole build.
    if (faultHook)
        riff.SetFaultHook(faultHook);
    DWORD form = kRiffFormMix;
    if (!riff.CreateInMemory(&form))
        return FALSE;

    if (!riff.CreateList(kListTypeTrackList))
        return FALSE;
    for (unsigned i = 0; i < tracks->GetCount(); ++i) {
        CTrackInfo* track = nullptr;
        tracks->GetAt(i, &track);
        if (!riff.CreateList(kListTypeTrack))
            return FALSE;
        if (FAILED(CTrackInfoChunks::WriteChunks(track, &riff, FALSE)))
            return FALSE;
        // Placed inside the track's list after its own chunks. Writing identifies the track by its
        // id, whereas reading uses the load serial.
        if (video != nullptr && FAILED(video->WriteTrackChunks(track->GetTrackIdValue(), &riff)))
            return FALSE;
        if (!riff.Ascend())
            return FALSE;
    }
    if (!riff.Ascend())
        return FALSE;

    if (!riff.CreateList(kListTypeGlobals) || FAILED(WriteMixGlobals(&riff, globals)) || !riff.Ascend())
        return FALSE;

    IArchive* archive = nullptr;
    if (!riff.CreateChunk(kChunkIdMixVersion, &archive) || archive == nullptr)
        return FALSE;
    BYTE record[kMixVersionInfoBytes] = {};
    // The size comes from the constant, not from version->size; the other fields are written as
    // the caller gave them.
    PutU16(record, WORD(kMixVersionInfoBytes));
    PutU16(record + 2, version->reserved);
    PutU32(record + 4, version->version);
    PutU32(record + 8, version->writer);
    try {
        archive->Write(record, sizeof record);
    } catch (const CException&) {
        return FALSE;
    }
    riff.CloseChunk();

    // Without a module no video list is created, which the reader accepts.
    if (video != nullptr) {
        if (!riff.CreateList(kListTypeVideo))
            return FALSE;
        if (FAILED(video->WriteMixChunks(&riff)))
            return FALSE;
        if (!riff.Ascend())
            return FALSE;
    }

    // Out of the form; only now is the disk touched.
    if (!riff.Ascend() || riff.HasWriteFailed())
        return FALSE;
    return riff.SaveToFile(path);
}
