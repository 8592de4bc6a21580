// Renders a stream into RIFF WAVE files as fast as the input renders: one file for the whole
// stream, or one per track, split at the track ends registered with AddTrack.
//
// Every file is written through the atomic save: a hidden temporary file beside the target
// gets a placeholder header and the stream bytes; at the end the sizes are patched in and the
// file is renamed over the target. Until then no file of the target's name exists, so a
// cancelled or failed export leaves nothing that looks complete (files of earlier tracks that
// were finished stay). Every write is checked; a failure goes to IProgressStatus::SetError and
// ends the export.
//
// Threads: configuration (AddTrack, OpenFile) on the UI thread; the rest on the output thread
// at below-normal priority. The watcher cancels through the progress object.
#pragma once

#include <memory>

#include "CCVString.h"
#include "CMemBuffer.h"
#include "CFileExportOutput.h"
#include "CRiffTempFile.h"
#include "CVectorArray.h"
#include "WaveFormat.h"

class CPlayerOutputWaveFile : public CFileExportOutput {
public:
    // Bytes read from the input and written per block.
    static constexpr DWORD kBlockBytes = 0x8000;
    // Track splits fall on whole CD sectors of 16-bit stereo and are at least 4 s apart.
    static constexpr ULONGLONG kSplitGranule = 2352;
    static constexpr ULONGLONG kMinTrackBytes = 705600;
    // A wave file's sizes are 32-bit: beyond this the export fails instead of writing a header
    // that lies.
    static constexpr ULONGLONG kMaxRiffBytes = 0xFFFFFFFFull;
    // HRESULT of a stream too long for one wave file.
    static constexpr HRESULT kHrFileTooLarge = static_cast<HRESULT>(0x800700DFu);

    CPlayerOutputWaveFile();
    ~CPlayerOutputWaveFile() override;

    // Position 0: S_FALSE, nothing recorded. Otherwise the position is rounded up to a whole
    // sector; one before the last split or less than kMinTrackBytes after it (the first counts
    // from 0) becomes last split + kMinTrackBytes. The track is named "title - artist", made
    // safe as a file name. S_OK.
    HRESULT AddTrack(ULONGLONG position, const CCVString* title, const CCVString* artist,
                     const CCVString* album) override;
    // E_FAIL without callback or input, when the block buffer cannot be had or the first file
    // cannot be created; else S_OK with the thread writing.
    HRESULT OpenFile(const CCVString* path, BOOL oneFilePerTrack) override;

    // The recorded splits and names, for the player and tests.
    const CVectorArray<ULONGLONG>& GetSplitPositions() const { return m_splits; }
    const CVectorArray<CCVString>& GetTrackNames() const { return m_trackNames; }

    // Where a track end asked for at position falls, after the split before it at lastSplit
    // (0 for the first): rounded up to a whole sector, and at least kMinTrackBytes after
    // lastSplit. Every file export that splits by track places its splits this way.
    static ULONGLONG PlaceSplit(ULONGLONG position, ULONGLONG lastSplit);

    // Tag text made safe as one file name: the illegal file characters, '/', NUL and control
    // characters removed, and leading dots and spaces dropped, so the name is never hidden and
    // never leaves its folder.
    static CCVString MakeSafeFileName(const CCVString& text);

    // Fills header (at most 68 bytes) for a file of fileLength bytes in format. Returns the
    // header's length (44 for integer PCM and float in one or two channels, 68 with the
    // extensible record where the channel count needs it), or 0 when fileLength is shorter
    // than the header or too long for the 32-bit sizes.
    static UINT BuildHeader(const WAVEFORMATEX& format, ULONGLONG fileLength, BYTE* header);
    static UINT HeaderBytes(const WAVEFORMATEX& format);

    // Test hook: handed to every temporary file the export creates (full-disk simulation).
    void SetFaultHookForTest(RiffFaultHook hook) { m_faultHook = std::move(hook); }

protected:
    // Runs at OpenFile before anything is created.
    virtual void BeginHook();

    // Target path (the final file's path once the single file is finished).
    CCVString m_path;

private:
    // Creates the temporary file for target and writes the placeholder header. S_OK or the
    // failure (the file is then discarded).
    [[nodiscard]] HRESULT OpenOneFile(const CCVString& target, IPlayerInput* input);
    [[nodiscard]] HRESULT OpenTrackFile(int index, IPlayerInput* input);
    // Patches the header for the current length and commits the file under its name.
    [[nodiscard]] HRESULT FinishFile() override;
    // Reads one block from the input and writes it.
    [[nodiscard]] HRESULT WriteBlock() override;
    ULONGLONG CurrentTrackEnd() const override;
    [[nodiscard]] HRESULT StartNextTrackFile(IPlayerInput* input) override;
    CCVString SingleFilePath() const override;

    CCVString m_filePath; // target of the current file
    UINT m_headerBytes = 44;
    CMemBuffer m_block;
    CVectorArray<ULONGLONG> m_splits;
    CVectorArray<CCVString> m_trackNames;
    WORD m_currentTrack = 0;
    RiffFaultHook m_faultHook;
};
