// The developer tool `render`'s work: a mix file (.cvp) rendered offline through the mix engine
// into a 16-bit stereo 44100 Hz wave file, written atomically. Every track becomes a play
// item with its playback description and sample map, as the mix manager makes them; the
// look-ahead work runs between pulls, one second ahead of each second rendered.
#pragma once

#include "CCVString.h"
#include "WinTypes.h"

// Distinct failures, so the tool can give each its own exit code.
constexpr HRESULT kHrRenderBadMixFile = HRESULT(0x80040201u);      // missing, damaged or empty mix
constexpr HRESULT kHrRenderMissingMusicFile = HRESULT(0x80040202u); // a track's file is not there
constexpr HRESULT kHrRenderWriteFailed = HRESULT(0x80040203u);      // the wave file could not be written
constexpr HRESULT kHrRenderNotPlaced = HRESULT(0x80040204u);        // tracks without a place on the mix timeline
// A track's file is there but cannot be read: no reader for its format (a format that plays from
// a proxy file, without one), a decoder module that is not there, a damaged file, or blocks
// that failed to decode while rendering. Nothing is written.
constexpr HRESULT kHrRenderUnreadableMusicFile = HRESULT(0x80040205u);

struct MIXRENDER_RESULT {
    LONGLONG frames = 0;       // frames written
    double renderSeconds = 0;  // wall time of rendering (decode included)
    double totalSeconds = 0;   // wall time of the whole render: sources opened, rendered, written
    CCVString failedFile;      // the first music file missing or unreadable
};

class CTrackInfoContainer;
class IPlayFileResolver;

// Reads the mix file, then RenderTracks.
HRESULT RenderMixFile(const CCVString& mixPath, const CCVString& wavePath, MIXRENDER_RESULT* result);
// Renders tracks that are placed on the mix timeline (their layers' beat maps relate source and
// mix time). kHrRenderNotPlaced when a track has no placement: a mix file stores no placement
// (the mix manager recalculates it after loading), so mix files read from disk need the mix
// manager's recalculation first. files (may be NULL) names the file each track plays from, as
// the mix manager's proxy files do (ResolvePlayFilePath); without it every track plays its own
// music file. Before that, every track's file must be there (kHrRenderMissingMusicFile) and
// the file it plays must be readable as the engine reads it (kHrRenderUnreadableMusicFile,
// checked again for every block decoded while rendering); both name the file in failedFile
// and write nothing.
HRESULT RenderTracks(const CTrackInfoContainer& tracks, const CCVString& wavePath, MIXRENDER_RESULT* result,
                     IPlayFileResolver* files = nullptr);
