// The mix file (".cvp"): a RIFF form "CVXP" holding
//   LIST "TRKL"  one LIST "TRKI" per track, in mix order (CTrackInfoChunks)
//   LIST "GLBL"  chunk "GBIN" (size 8, 0, float master gain dB), one "EFXT" per master effect
//   chunk "CVVR" MIXFILE_VERSIONINFO
//   LIST "VIDL"  the video module's own data (only with a video module)
// All numbers little-endian, written field by field.
//
// Called on the thread that opens or saves the mix (the engine interface's commands).
#pragma once

#include "CCVString.h"
#include "CRiffTempFile.h"
#include "IRiffStream.h"
#include "RiffTypes.h"
#include "WinTypes.h"

class CTrackInfoContainer;
class IVideoMixFile;
struct MIX_GLOBALS;

constexpr DWORD kRiffFormMix = CvFourCC("CVXP");
constexpr DWORD kListTypeTrackList = CvFourCC("TRKL");
constexpr DWORD kListTypeGlobals = CvFourCC("GLBL");
constexpr DWORD kChunkIdGlobalsHeader = CvFourCC("GBIN");
constexpr DWORD kChunkIdMixVersion = CvFourCC("CVVR");
constexpr DWORD kListTypeVideo = CvFourCC("VIDL");

constexpr DWORD MIXFILE_VERSION_OLDEST = 0x40000;
constexpr DWORD MIXFILE_VERSION_NOLAYERS = 0x40005;
constexpr DWORD MIXFILE_VERSION_LAYERS = 0x50000;
constexpr DWORD MIXFILE_VERSION_CURRENT = 0x70000;
// The second word of a written version record.
constexpr DWORD MIXFILE_VERSION_WRITER = 0x40001;

constexpr UINT kMixVersionInfoBytes = 12;
constexpr UINT kMixGlobalsHeaderBytes = 8;

// Body of "CVVR" (12 bytes on disk).
struct MIXFILE_VERSIONINFO {
    WORD size;
    WORD reserved;
    DWORD version;
    DWORD writer;
};

// Zeroes the record.
void ClearMixFileVersionInfo(MIXFILE_VERSIONINFO* info);
// Size 12, version MIXFILE_VERSION_CURRENT, writer MIXFILE_VERSION_WRITER.
void InitMixFileVersionInfo(MIXFILE_VERSIONINFO* info);
// FALSE when the record's version is 0 (or info is NULL); else *version (when not NULL)
// receives it and TRUE.
BOOL GetMixFileVersion(const MIXFILE_VERSIONINFO* info, DWORD* version);

// Appends the file's tracks to tracks (not emptied first), fills globals and the version.
// The tracks are read into a scratch list and appended only when the whole file read, so a
// failure leaves tracks and globals as they were. FALSE when the file is missing or not a
// RIFF file, has no "TRKL" or no "GLBL", a track or the globals cannot be read, a list cannot
// be entered, or the video object's ReadMixChunks fails. *fileVersion (when not NULL) receives
// the version (0 when unknown); version (when not NULL) the "CVVR" record read (zeroed when
// none). video may be NULL; it is not released.
BOOL ReadMixFile(MIXFILE_VERSIONINFO* version, const CCVString& path, CTrackInfoContainer* tracks,
                 MIX_GLOBALS* globals, IVideoMixFile* video, DWORD* fileVersion);
// The same from a block in memory (used by the file reader and by fuzzing).
BOOL ReadMixFileFromMemory(MIXFILE_VERSIONINFO* version, const BYTE* data, UINT size, CTrackInfoContainer* tracks,
                           MIX_GLOBALS* globals, IVideoMixFile* video, DWORD* fileVersion);

// Builds the whole file in memory and only then writes it to path through a temporary file
// renamed into place, so a failed save leaves an existing file unchanged. FALSE when a list
// or chunk cannot be created, a track writer or the video object fails, or the final write
// fails. faultHook (tests) makes chosen steps of the disk write fail.
BOOL WriteMixFile(const MIXFILE_VERSIONINFO* version, const CCVString& path, const CTrackInfoContainer* tracks,
                  const MIX_GLOBALS* globals, IVideoMixFile* video, const RiffFaultHook& faultHook = {});

// "GBIN", then one "EFXT" per master effect, into the current list. S_OK, E_POINTER, E_FAIL.
HRESULT WriteMixGlobals(IRiffStream* stream, const MIX_GLOBALS* globals);
// Every "GBIN" child (at most 8 bytes, zero-filled; the gain is bytes 4..7), then the
// "EFXT" chunks into the master chain. The first failure is returned; globals is then
// unchanged.
HRESULT ReadMixGlobals(IRiffStream* stream, MIX_GLOBALS* globals);
