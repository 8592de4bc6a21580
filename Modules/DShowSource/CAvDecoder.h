// The decoder behind the DShowSource reader: a random-access source of decoded sample frames
// (interleaved 32-bit float) of any audio file libavformat and libavcodec open (FLAC, Ogg
// Vorbis, AAC and M4A, AIFF, ...), at the file's own rate, in one or two channels (more are
// mixed down to two).
//
// Timeline. Sample 0 is the first sample the decoder gives from the file's start (after any
// priming the container says to drop); the length is the count of one full decode at Open
// (MeasureLength), never a header's claim: a file cut short is as long as what decodes, and
// the links of a chained file (Ogg streams one after another) all count. A link at another
// rate or channel layout is converted to the first frame's format. Samples past the length are
// never read.
//
// Random access. Every read returns exactly what one sequential decode gives at those
// positions. Decoders keep state from packet to packet (transform overlap, predictors), and
// a container's seek lands only near a time, so the decode is defined in blocks of
// kBlockSamples: block 0 is decoded from the file's start by a freshly opened demuxer and
// decoder; every later block by a fresh decoder after a seek to a point at least the codec's
// preroll before the block (RestartBlock), its output before the block discarded and the
// position of its first frame taken from that frame's timestamp. A decoder goes on without a
// restart only inside a block, so a read anywhere and a read from the start run the very same
// steps for every sample. Lossless codecs need no preroll; for the others it is half a second
// or the codec's own figure when larger, so that the output is settled at the block.
// A seek that lands too late, or a frame without a timestamp, makes the block decode from the
// file's start instead: slower, never different. A file whose timestamps disagree with the
// decoded positions (chained links restart them, a damaged frame leaves a gap) or whose
// format changes is never seeked: every block is decoded on from the file's start, and a
// forward read simply goes on decoding.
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

    // Decodes sample frames [first, first + count), which must lie inside [0, GetLength()),
    // into out as interleaved floats (count x channels x 4 bytes, any alignment); where the
    // stream has no samples, silence. E_INVALIDARG for a range outside the stream, E_FAIL when
    // not open or the file cannot be read, E_OUTOFMEMORY.
    HRESULT ReadFrames(INT64 first, INT64 count, BYTE* out);

    CAvDecoder(const CAvDecoder&) = delete;
    CAvDecoder& operator=(const CAvDecoder&) = delete;

private:
    // Sample frames per decoding block (about six seconds at 44.1 kHz): a restart costs a seek
    // and the preroll, small beside the block.
    static constexpr INT64 kBlockSamples = INT64(1) << 18;
    // Seeks tried for a block before it is decoded from the file's start.
    static constexpr int kSeekAttempts = 4;
    // Frames at higher rates are damage (the output format's rate is a DWORD of the first
    // frame's rate).
    static constexpr int kMaxSampleRate = 768000;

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
    // Makes the decoder decode block: its first frame (m_framePos) at or before the block's
    // first sample.
    HRESULT RestartBlock(INT64 block);
    // Decodes the frame after the current one (positions count on).
    HRESULT Advance();
    // Decodes the whole stream: m_length and m_seekable.
    HRESULT MeasureLength();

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

    std::vector<float> m_frame; // the current frame
    INT64 m_frameCount = 0;
    INT64 m_framePos = 0;       // its position
    int64_t m_framePts = AV_NOPTS_VALUE; // its timestamp
    bool m_formatChanged = false; // a frame came in another rate or layout than the first
    bool m_seekable = true;     // timestamps place seeks (see MeasureLength)
    bool m_ended = false;       // no frame after the current one
    INT64 m_block = -1;         // the block being decoded; -1: restart needed
};
