// Finds the MPEG audio frames of a file with libmpg123's parser, without decoding them, and
// lists them in a CMp3FrameIndex. Open reads the stream's start (ID3v2 tag, info frame, first
// audio frame) and describes the stream; ScanTo goes on from where the last scan stopped, so a
// reader can index a file lazily, as far as it reads.
//
// A stream starts only where a run of kMinRunFrames frames of one format follow one another,
// each where the one before it ends (or a shorter run that reaches the end of the file): a
// single false sync, as other formats' data holds by chance, is not a stream. A file that
// begins (after any ID3v2 tag) as another audio format is refused outright: the repeated
// bytes of a steady tone coded in it can make a whole run of false free-format frames.
//
// Damage inside the stream is passed over by the same rule: a frame that does not start where
// the frame before it ended, or whose MPEG version, layer, sample rate or channel count differs
// from the first frame's, is held back until kMinRunFrames frames of its format follow one
// another from it (or a shorter run of the stream's format reaches the end of the file). A
// run of the stream's format is indexed; a run of another format is a real format change
// (files joined at another sample rate, say), which ends the scan and is reported
// (FormatChanged): the decoded stream keeps one format from start to end, and a reader must
// not pass off the first part as the whole file. Frames held back that never make a run
// (false syncs inside damage) are dropped. The scan goes on past the frame count an info
// frame announces, through files joined one after another (whose own info frames decode as
// silence).
//
// Threads: one thread at a time.
#pragma once

#include <mpg123.h>

#include <vector>

#include "CMp3FrameIndex.h"
#include "CMp3Input.h"

struct MP3_STREAM_INFO {
    DWORD sampleRate;
    WORD channels;          // 1 or 2
    DWORD samplesPerFrame;  // 384 (layer 1), 1152 (layers 2 and 3), 576 (layer 3 of MPEG 2 and 2.5)
    int layer;              // 1, 2 or 3
    INT64 encoderDelay;     // from the encoder's info tag, -1 when unknown
    INT64 encoderPadding;   // from the encoder's info tag, -1 when unknown
    INT64 announcedFrames;  // frames the info frame announces, -1 when none does
    ULONGLONG announcedEnd; // where the info frame says the audio ends, 0 when it does not
    ULONGLONG firstOffset;  // the first audio frame
    DWORD firstHeader;
};

class CMp3FrameScanner {
public:
    CMp3FrameScanner();
    ~CMp3FrameScanner();

    // Starts a scan of input (which must outlive the scanner or Close): reads up to the first
    // audio frame, describes the stream in *info and makes that frame the first of *index,
    // which is reset. E_FAIL when no MPEG audio frame is found or the input cannot be read;
    // E_OUTOFMEMORY.
    HRESULT Open(CMp3Input* input, MP3_STREAM_INFO* info, CMp3FrameIndex* index);
    // Appends frames until the index holds count frames or is complete (SetComplete at the end
    // of the stream). S_OK; E_FAIL when the input cannot be read (the frames found so far stay)
    // or when not open.
    HRESULT ScanTo(INT64 count, CMp3FrameIndex* index);
    // Frees the parser. Open may be called again.
    void Close();
    // The scan met a run of frames in another format than the first frame's and ended there.
    bool FormatChanged() const { return m_formatChanged; }

    // A run of frames ending at end reaches the file's end: nothing follows, a tag follows, or
    // the file stops inside a frame of the same stream.
    bool EndsTheFile(ULONGLONG end, DWORD first);

    CMp3FrameScanner(const CMp3FrameScanner&) = delete;
    CMp3FrameScanner& operator=(const CMp3FrameScanner&) = delete;

private:
    // Frame header bits that must stay the same: sync, version, layer, sample rate.
    static constexpr DWORD kHeaderFormatMask = 0xFFFE0C00u;
    // Frames in a row that make a stream.
    static constexpr size_t kMinRunFrames = 4;
    // Runs that may break off before the scanner gives up on the file.
    static constexpr int kMaxFalseStarts = 64;
    // Above the largest MPEG audio frame with a bit rate (layer 2 at 160 kbit/s and 8 kHz).
    static constexpr ULONGLONG kMaxMpegFrameBytes = 2881;

    // The encoder's delay and padding and the frame count its info tag announces (-1 each
    // when unknown), as the parser has read them with the first frame.
    void ReadTagState(long* delay, long* padding, INT64* announced);
    // The input begins, after any ID3v2 tag, with another audio format's signature.
    bool StartsAsOtherFormat();
    // The same stream: the format bits and mono or not.
    static bool SameStream(DWORD header, DWORD first);
    // Where the info frame before the first audio frame says the audio ends (its byte count),
    // 0 when there is no such frame or it gives no count.
    ULONGLONG ReadAnnouncedEnd(ULONGLONG firstOffset, DWORD firstHeader);

    static ssize_t ReadCallback(void* handle, void* buffer, size_t count);
    static off_t SeekCallback(void* handle, off_t offset, int whence);

    // The next frame (S_OK), the end of the stream (S_FALSE) or a read failure (E_FAIL).
    HRESULT NextFrame(ULONGLONG* offset, DWORD* size, DWORD* header);
    // Takes one frame the parser found: indexed at once when it follows the last indexed
    // frame in the stream's format, else held back until a run decides (see above).
    HRESULT TakeFrame(const MP3_FRAME_ENTRY& frame, DWORD header, CMp3FrameIndex* index);
    // At the end of the stream: the frames held back are indexed when they are of the stream's
    // format and reach the end of the file.
    HRESULT TakeHeldAtEnd(CMp3FrameIndex* index);

    mpg123_handle* m_handle = nullptr;
    CMp3Input* m_pInput = nullptr;
    ULONGLONG m_position = 0; // the parser's read position in the input
    bool m_readFailed = false;
    DWORD m_firstHeader = 0;
    bool m_formatChanged = false;
    // Frames after a gap or in another format, waiting for a run (at most kMinRunFrames - 1),
    // and the header of the first of them.
    std::vector<MP3_FRAME_ENTRY> m_held;
    DWORD m_heldHeader = 0;
};
