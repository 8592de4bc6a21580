// The RIFF form of one track: the body of a "TRKI" list in mix files and library track
// presets. Chunks, in the order WriteChunks writes them:
//   "TRKH" 56-byte header (size 56, 0, 0, music file id, tempo x 1000, aux value, style,
//          mode, key adjustment, blend mode, automation lane keys)
//   "TRKF" music file path, "TRSI" / "TRSO" transition names (only when not empty)
//   "DMCT" modified time (16 bytes, only when set)
//   "TKVT" volume transitions (20 bytes, only when either id is not -1)
//   "TKBP" the tempo as a float (8 bytes: size 8, 0, tempo; only when the header's thousandths
//          read back as another tempo)
//   LIST "TKTM" the template, LIST "TKEL" the effect chain ("EFXT" chunks),
//   LIST "TKLY" per layer, then optionally the objects again directly in the list.
// All numbers little-endian, written field by field. Readers take at most the bytes they know
// and zero-fill the rest, so older and newer files read alike.
//
// Not locked: used on the thread that loads or saves the mix.
#pragma once

#include "CCVString.h"
#include "IRiffStream.h"
#include "RiffTypes.h"
#include "WinTypes.h"

class CTrackInfo;

constexpr DWORD kListTypeTrack = CvFourCC("TRKI");
constexpr DWORD kChunkIdTrackHeader = CvFourCC("TRKH");
constexpr DWORD kChunkIdTrackFile = CvFourCC("TRKF");
constexpr DWORD kChunkIdTransitionIn = CvFourCC("TRSI");
constexpr DWORD kChunkIdTransitionOut = CvFourCC("TRSO");
constexpr DWORD kChunkIdModifiedTime = CvFourCC("DMCT");
constexpr DWORD kChunkIdVolumeTransitions = CvFourCC("TKVT");
constexpr DWORD kChunkIdExactTempo = CvFourCC("TKBP");
constexpr DWORD kListTypeTrackEffects = CvFourCC("TKEL");
constexpr DWORD kChunkIdOldTrackHeader = CvFourCC("TRKB");
constexpr DWORD kListTypeTrackLayer = CvFourCC("TKLY");

constexpr UINT kTrackHeaderBytes = 56;
constexpr UINT kVolumeTransitionBytes = 20;
constexpr UINT kModifiedTimeBytes = 16;
constexpr UINT kExactTempoBytes = 8;

// Track list versions (the mix file's version numbers).
constexpr DWORD TRACKCHUNKS_VERSION_OLDEST = 0x40000;   // first chunk "TRKB"; no objects read
constexpr DWORD TRACKCHUNKS_VERSION_NOLAYERS = 0x40005; // objects directly in the track list
constexpr DWORD TRACKCHUNKS_VERSION_LAYERS = 0x50000;   // objects in "TKLY" lists

class CTrackInfoChunks {
public:
    // Writes the track's chunks into the stream's current list (the caller creates and ascends
    // the "TRKI" list). objectsAlsoInTrki also writes the objects directly in the list (a
    // primary track's first layer, an overlay's every layer), for library presets.
    // S_OK; E_POINTER for NULL; E_FAIL when a chunk or list cannot be written (the stream is
    // then in its failed state), or the first failure of a part writer.
    static HRESULT WriteChunks(const CTrackInfo* track, IRiffStream* stream, BOOL objectsAlsoInTrki);

    // Reads the stream's current "TRKI" list into track. version 0 works the version out from
    // the list ("TRKB" first: oldest; "TKLY" first: layers; neither: objects in the list).
    // Sets the intro and outro flags to "applied" and marks the track for recalculation.
    // S_OK; E_POINTER for NULL; the first failure of a chunk reader otherwise (the track is
    // then partly read: read into a scratch track when that matters).
    //
    // The header's tempo goes through CTrackInfo::SetTempo, which keeps it in the track's
    // tempo range; a stored 0 leaves the track's tempo as it is. A "TKBP" chunk then gives the
    // tempo exactly, when it agrees with the header's thousandths (a file whose header was
    // rewritten by a writer that keeps no "TKBP" keeps the header's tempo): the beat maps
    // laid out from the tempo open as they were saved.
    static HRESULT ReadChunks(DWORD version, IRiffStream* stream, CTrackInfo* track);

    // The per-chunk readers: archive stands at the start of a chunk of chunkSize bytes.
    // S_OK; E_POINTER for NULL; E_FAIL when the archive throws (track unchanged).
    static HRESULT ReadHeaderChunk(IArchive* archive, DWORD chunkSize, CTrackInfo* track);
    static HRESULT ReadFileChunk(IArchive* archive, DWORD chunkSize, CTrackInfo* track);
    static HRESULT ReadTransitionInChunk(IArchive* archive, DWORD chunkSize, CTrackInfo* track);
    static HRESULT ReadTransitionOutChunk(IArchive* archive, DWORD chunkSize, CTrackInfo* track);
    // A chunk larger than 16 bytes is not a modified time this code knows: ignored (S_FALSE).
    static HRESULT ReadDmctChunk(IArchive* archive, DWORD chunkSize, CTrackInfo* track);
    static HRESULT ReadVolumeTransitionChunk(IArchive* archive, DWORD chunkSize, CTrackInfo* track);

    // The version a "TRKI" list was written with, from its children (see ReadChunks).
    static DWORD DetectVersion(IRiffStream* stream);
};
