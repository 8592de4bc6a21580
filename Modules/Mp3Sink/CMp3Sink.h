// The Mp3Sink module's output: renders a stream into MP3 files as fast as the input renders,
// one file for the whole stream or one per track, split at the track ends registered with
// AddTrack exactly as the wave export splits (CPlayerOutputWaveFile::PlaceSplit). Unlike a wave
// track file, an MP3 track file never runs past the end of the stream: the track files add up
// to the stream, and a track that would begin after its end gets no file.
//
// Every file is self-contained and gapless: its own encoder (CMp3Encoder) whose info tag
// records the encoder delay and padding, so that a decoder gives back exactly the file's
// span. Each file begins with an ID3v2.4 tag made by the project's tag writer (CID3Tag):
// title, artist and album (a track file: the track's own title and artist, the whole result's
// title as album when one was given, else the track's album; and "n/total" as track number),
// and the encoder text as "TSSE".
//
// Files are written through CRiffTempFile: a hidden temporary file beside the target gets the
// tag, the reserved info frame and the audio; at the end the info frame is patched in and the
// file is renamed over the target. Until then no file of the target's name is touched, so a
// cancelled or failed export leaves the target as it was (track files finished before stay).
// Every failure (encoder, write, flush, rename, input) goes to IProgressStatus::SetError and
// ends the export.
//
// Threads: configuration (SetProfile, SetEncoderText, AddTrack, OpenFile) on the UI thread;
// the rest on the output thread at below-normal priority. The watcher cancels through the
// progress object.
#pragma once

#include <memory>
#include <vector>

#include "CCVString.h"
#include "CMp3Encoder.h"
#include "CFileExportOutput.h"
#include "CRiffTempFile.h"
#include "IMp3EncoderConfig.h"
#include "WaveFormat.h"

class CMp3Sink final : public CFileExportOutput, public IMp3EncoderConfig {
public:
    // Bytes read from the input per block.
    static constexpr DWORD kBlockBytes = 0x8000;
    // Zero bytes after the tag, so that a tag editor can grow it without moving the audio.
    static constexpr DWORD kTagPadding = 1024;
    // OpenFile's answer for an input that is not stereo at 44100 Hz in 16-bit or float samples.
    static constexpr HRESULT kHrUnsupportedFormat = static_cast<HRESULT>(0x80040A10u);

    // Count 1; profile kMp3DefaultProfile.
    CMp3Sink();
    ~CMp3Sink() override;

    DECLARE_CV_STANDALONE_IUNKNOWN
    // IID_IUnknown and IID_IPlayerOutput (the output), IID_IMp3EncoderConfig.
    HRESULT InternalQueryInterface(REFIID riid, void** ppv) override;

    // S_OK for a profile number GetProfile reports; E_INVALIDARG (profile unchanged) else;
    // E_FAIL once the file is open.
    HRESULT SetProfile(DWORD profile) override;
    // The index-th profile of kMp3Profiles: its number, name and bit rate (bit/s). E_FAIL past
    // the end; NULL outs are skipped.
    HRESULT GetProfile(int index, DWORD* profile, CCVString* name, DWORD* extra) override;
    // Position 0 keeps the tags of the whole result (S_OK). Otherwise the end of a track with
    // its tags, placed by CPlayerOutputWaveFile::PlaceSplit after the last one; S_OK. E_FAIL
    // once the file is open.
    HRESULT AddTrack(ULONGLONG position, const CCVString* title, const CCVString* artist,
                     const CCVString* album) override;
    // E_FAIL without callback, input or path, or one file per track without a registered
    // track end; kHrUnsupportedFormat for another input format; the encoder's or the file's
    // failure when the first file cannot be started. Else S_OK with the thread writing.
    HRESULT OpenFile(const CCVString* path, BOOL oneFilePerTrack) override;

    HRESULT SetEncoderText(const WCHAR* text) override;

    // The registered track ends, for tests.
    std::vector<ULONGLONG> GetSplitPositions() const;

    // Test hooks: handed to every file the export creates, and to every encoder it starts.
    void SetFileFaultHookForTest(RiffFaultHook hook) { m_fileFault = std::move(hook); }
    void SetEncoderFaultHookForTest(CMp3Encoder::FaultHook hook) { m_encoderFault = std::move(hook); }

private:
    struct TRACK {
        ULONGLONG end = 0; // byte position of the stream where the track's file ends
        CCVString title, artist, album;
    };

    // The file of the whole stream (index -1) or of track index: its path and its tag.
    CCVString TargetOf(int index) const;
    [[nodiscard]] HRESULT BuildTag(int index, std::vector<BYTE>& tag) const;
    // Creates the temporary file for index, writes the tag and starts its encoder.
    [[nodiscard]] HRESULT StartFile(int index);
    // Flushes the encoder, patches the info frame in and renames the file over its target.
    [[nodiscard]] HRESULT FinishFile() override;
    // Where track index's file ends: its registered end, or the end of the stream when that
    // comes first (a split that the minimum track length pushed past the end of the mix).
    ULONGLONG TrackEnd(size_t index) const;
    ULONGLONG CurrentTrackEnd() const override;
    // A track that would begin at or past the end of the stream gets no file.
    [[nodiscard]] HRESULT StartNextTrackFile(IPlayerInput* input) override;
    CCVString SingleFilePath() const override;
    // Reads one block from the input, encodes and writes it.
    [[nodiscard]] HRESULT WriteBlock() override;
    // Writes the encoder's output that m_mp3 holds.
    [[nodiscard]] HRESULT WritePending();

    const MP3_PROFILE* m_profile;
    CCVString m_encoderText;
    bool m_haveWholeTags = false;
    CCVString m_wholeTitle, m_wholeArtist, m_wholeAlbum;
    std::vector<TRACK> m_tracks;

    // Set by OpenFile, then used by the output thread only.
    CCVString m_path;
    WAVEFORMATEX m_format{};
    size_t m_currentTrack = 0;
    std::vector<BYTE> m_block;
    std::vector<BYTE> m_mp3;
    CMp3Encoder m_encoder;
    ULONGLONG m_infoFrameOffset = 0;
    RiffFaultHook m_fileFault;
    CMp3Encoder::FaultHook m_encoderFault;
};
