// The decoder behind the DShowSource reader: a random-access source of decoded sample frames
// (interleaved 32-bit float) of any audio file libavformat and libavcodec open (FLAC, Ogg
// Vorbis and Opus, AAC and M4A, Matroska and WebM, AIFF, ...), at the file's own rate, in one or
// two channels (more are mixed down to two).
//
// Timeline. Sample 0 is the first sample the decoder gives from the file's start (after any
// priming the container says to drop); the length is where one decode from the start ends: a
// file cut short is as long as what decodes, and the links of a chained file (Ogg streams one
// after another) all count. A link at another rate or channel layout is converted to the first
// frame's format. Samples past the length are never read.
//
// Length at Open. Containers that stamp every frame to the sample (FLAC, Ogg, MP4 and its kin,
// PCM in wave and AIFF: the exact-stamp containers) and give a length (FLAC's stream info, the
// last Ogg granule position, the MP4 sample tables) are opened without decoding the whole
// file: the last stretch is decoded after a seek (MeasureTail), and the length is where it ends
// when that lies where the container's length says, the stamps run on without a restart and
// the format stays the same. Anything else (a file cut short, chained Ogg links, containers
// whose stamps are rounded, such as Matroska's milliseconds, or that have none) is decoded
// whole once at Open (MeasureLength), which also records the exact position of every stamped
// frame (the stamp map).
//
// Random access. Every read returns exactly what one sequential decode gives at those
// positions. Decoders keep state from packet to packet (transform overlap, predictors), and
// a container's seek lands only near a time, so the decode is defined in blocks of
// kBlockSamples: block 0 is decoded from the file's start by a freshly opened demuxer and
// decoder; every later block by a fresh decoder after a seek to a point at least the codec's
// preroll before the block (RestartBlock), its output before the block discarded. A decoder
// goes on without a restart only inside a block, so a read anywhere and a read from the start
// run the very same steps for every sample.
//
// Where a restart lands is taken from the frames' stamps, never trusted alone: a frame's
// position is its stamp (exact-stamp containers) or the position the stamp map recorded for it,
// and the decode after a seek goes on until two frames in a row agree (the first one's position
// plus its samples is the second one's position: Anchor). A single frame can be stamped wrong
// (FFmpeg's Ogg demuxer stamps the frame after a long-to-short block switch of Vorbis 448
// samples late); a pair that agrees cannot be. A seek that lands too late, or frames that never
// agree, make the block decode from the file's start instead: slower, never different. A file
// without a usable stamp map (stamps that restart, as in chained links, repeat, or are missing)
// or whose format changes is never seeked: every block is decoded on from the file's start, and
// a forward read simply goes on decoding.
//
// Threads: one thread at a time (the owning reader's).
#pragma once

#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

#include "CAvInput.h"

class CAvDecoder {
public:
    // Sample frames per decoding block (about three seconds at 44.1 kHz): a restart costs a
    // seek and the preroll, small beside the block, and a random read decodes at most a block
    // and the preroll.
    static constexpr INT64 kBlockSamples = INT64(1) << 17;

    CAvDecoder();
    ~CAvDecoder();

    // Opens the audio stream of file; nameHint (a file name, may be NULL) helps the format
    // probe. E_FAIL when no audio stream can be decoded, it has no samples, or the file cannot
    // be read; E_OUTOFMEMORY. A failed open leaves the decoder closed.
    HRESULT Open(std::unique_ptr<CFile> file, const char* nameHint);
    void Close();
    bool IsOpen() const { return m_open; }

    DWORD GetSampleRate() const { return m_rate; }
    WORD GetChannels() const { return m_channels; }
    // Sample frames of the stream.
    INT64 GetLength() const { return m_length; }
    // Average bit rate of the coded data, bits per second.
    DWORD GetBitrate() const { return m_bitrate; }
    // Open took the length from the container (checked by the end's decode), not from a decode
    // of the whole file.
    bool IsLengthFromContainer() const { return m_lengthFromContainer; }

    // Decodes sample frames [first, first + count), which must lie inside [0, GetLength()),
    // into out as interleaved floats (count x channels x 4 bytes, any alignment); where the
    // stream has no samples, silence. E_INVALIDARG for a range outside the stream, E_FAIL when
    // not open or the file cannot be read, E_OUTOFMEMORY.
    HRESULT ReadFrames(INT64 first, INT64 count, BYTE* out);

    CAvDecoder(const CAvDecoder&) = delete;
    CAvDecoder& operator=(const CAvDecoder&) = delete;

private:
    // Seeks tried for a block before it is decoded from the file's start.
    static constexpr int kSeekAttempts = 4;
    // Frames decoded after a seek for two in a row that agree, before the seek is given up.
    static constexpr int kMaxAnchorFrames = 32;
    // Sample frames a seek aims before the preroll, so that the frames Anchor uses up lie
    // before the block too.
    static constexpr INT64 kAnchorMargin = 16384;
    // How far the end's decode may end from the container's length: encoders' padding that
    // the container does not cut (AAC in MP4), Opus's pre-skip counted in the last granule.
    static constexpr INT64 kTailTolerance = 4096;
    // Frames at higher rates are damage (the output format's rate is a DWORD of the first
    // frame's rate).
    static constexpr int kMaxSampleRate = 768000;

    // A stamped frame's position in the sequential decode.
    struct STAMP {
        int64_t pts;
        INT64 position;
    };

    HRESULT OpenDemuxer();
    void CloseDemuxer();
    // A decoder with no state, for the stream.
    HRESULT OpenCodec();
    void CloseCodec();
    // The next decoded frame with samples into m_frame (m_frameCount samples); *pts its
    // timestamp (stream time base, AV_NOPTS_VALUE when none). Frames without a usable
    // format are passed over. S_FALSE at the end of the
    // stream (m_frameCount 0). E_FAIL when the file cannot be read.
    HRESULT DecodeNext(int64_t* pts);
    // Converts a decoded frame to the output format into m_frame; the first frame of the file
    // fixes that format. S_FALSE for a frame without a usable format (m_frameCount 0).
    HRESULT Convert(const AVFrame* frame);
    // Demuxer and decoder as at the file's start, the first frame decoded at position 0.
    HRESULT RestartAtStart();
    // Makes the decoder decode block: its current frame (m_framePos) at or before the block's
    // first sample.
    HRESULT RestartBlock(INT64 block);
    // Seeks to about position with a fresh decoder and anchors the decode (Anchor). S_FALSE
    // when the seek or the anchor fails (the decoder is then in no usable state).
    HRESULT SeekNear(INT64 position);
    // Decodes on from the current frame until two frames in a row agree; the later one becomes
    // the current frame at its position, and *passed (when given) receives the samples of the
    // frames before it, from the frame current at the call. S_FALSE when none agree.
    HRESULT Anchor(INT64* passed = nullptr);
    // The position of a stamped frame: from the stamp itself (exact-stamp containers) or from
    // the stamp map. FALSE when it has none.
    bool PositionOf(int64_t pts, INT64* position) const;
    // Decodes the frame after the current one (positions count on).
    HRESULT Advance();
    // Decodes the whole stream: m_length, the stamp map and m_seekable.
    HRESULT MeasureLength();
    // The first frame's stamp, as the decode from the start anchors it (m_startPts). S_FALSE
    // when no two frames near the start agree.
    HRESULT FindStart();
    // Takes the length from the container, checked by a decode of the end (see above). S_FALSE
    // when it cannot be taken so.
    HRESULT MeasureTail();
    // The container and codec stamp every frame to the sample.
    bool HasExactStamps() const;
    // The file holds Ogg pages of more than one logical stream (chained links): the first and
    // the last page belong to different streams.
    bool IsMultiStreamOgg();

    CAvInput m_input;
    std::string m_nameHint;
    AVFormatContext* m_pFormat = nullptr;
    int m_stream = -1;
    const AVCodec* m_pCodecInfo = nullptr;
    AVCodecContext* m_pCodec = nullptr;
    SwrContext* m_pSwr = nullptr;
    AVPacket* m_pPacket = nullptr;
    AVFrame* m_pDecoded = nullptr;
    bool m_draining = false; // the demuxer has ended; the decoder is being emptied

    // The resampler's input format, to notice a change.
    int m_swrFormat = -1;
    int m_swrRate = 0;
    AVChannelLayout m_swrLayout{};

    bool m_open = false;
    DWORD m_rate = 0;
    WORD m_channels = 0;
    INT64 m_length = 0;
    DWORD m_bitrate = 0;
    AVRational m_timeBase{0, 1};
    int64_t m_startPts = 0;  // timestamp of sample 0 (stream time base)
    INT64 m_preroll = 0;     // sample frames decoded and dropped before a block
    bool m_exactStamps = false;        // positions come from the stamps themselves
    std::vector<STAMP> m_stamps;       // the stamp map (in stamp order), when positions come from it
    bool m_lengthFromContainer = false;

    std::vector<float> m_frame; // the current frame
    INT64 m_frameCount = 0;
    INT64 m_framePos = 0;       // its position
    int64_t m_framePts = AV_NOPTS_VALUE; // its timestamp
    bool m_formatChanged = false; // a frame came in another rate or layout than the first
    bool m_seekable = true;     // seeks can be placed (see above)
    bool m_ended = false;       // no frame after the current one
    INT64 m_block = -1;         // the block being decoded; -1: restart needed
};
