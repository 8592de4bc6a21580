// libavformat's ASF demuxer and a libavcodec decoder on one audio stream of an ASF file,
// giving decoded blocks as interleaved 16-bit PCM (one or two channels; more are mixed down
// to two) with the identity of the demuxed packet each block came from.
//
// Start opens a fresh demuxer and a fresh decoder each time, either at the first data packet
// or at a data packet's byte offset (a byte seek): no state of an earlier run can leak into
// the next. A block is tagged with the packet whose sending made the decoder give it, so the
// blocks of two runs over the same packets can be matched.
//
// Threads: one thread at a time.
#pragma once

#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

#include "CAvInput.h"
#include "WinTypes.h"

struct ASF_DECODED_BLOCK {
    std::vector<int16_t> samples; // interleaved
    INT64 frames = 0;
    // The demuxed packet: its file offset (libavformat's position of the data packet it began
    // in; -1 for the decoder's own tail at the end) and timestamp.
    INT64 packetPos = -1;
    INT64 packetPts = 0;
    bool firstOfPacket = false; // the first block that packet gave
    // Of the first block of a packet only: a hash of the decoder's own output (before the
    // conversion to 16 bits, so that a difference too small to survive rounding still shows),
    // and whether that output was all zero (a block that proves nothing of the decoder's
    // state).
    ULONGLONG sourceHash = 0;
    bool silent = false;
};

class CAsfPacketDecoder {
public:
    CAsfPacketDecoder();
    ~CAsfPacketDecoder();
    CAsfPacketDecoder(const CAsfPacketDecoder&) = delete;
    CAsfPacketDecoder& operator=(const CAsfPacketDecoder&) = delete;

    // Takes the file (open for reading). E_POINTER, E_FAIL, E_OUTOFMEMORY as CAvInput::Attach.
    HRESULT Attach(std::unique_ptr<CFile> file);
    // Frees the demuxer, the decoder and the file.
    void Close();

    // Opens a fresh demuxer and decoder on the audioIndex-th audio stream of the file, from the
    // first data packet (byteOffset < 0) or from the data packet at byteOffset. E_FAIL when the
    // file cannot be demuxed, has no such stream, its codec cannot be decoded or the seek fails.
    HRESULT Start(int audioIndex, INT64 byteOffset);

    // The next decoded block into *block. S_OK; S_FALSE at the end of the stream; E_FAIL when
    // the file cannot be read or nothing was started.
    HRESULT Next(ASF_DECODED_BLOCK* block);

    // Makes every later run end before the first packet beyond pos, as the run that first
    // reached the end did after its packets at pos (a demuxer that was moved by a byte seek may
    // read on past damage where a run from the start stopped).
    void SetEndPacket(INT64 pos);
    // The position of the last packet sent to the decoder (-1 when none).
    INT64 GetLastPacketPos() const { return m_sentPos; }

    // The output format, known after the first Start.
    DWORD GetSampleRate() const { return m_rate; }
    WORD GetChannels() const { return m_channels; }

private:
    void Stop();
    HRESULT Convert(const AVFrame* frame, ASF_DECODED_BLOCK* block);
    static void HashSource(const AVFrame* frame, ASF_DECODED_BLOCK* block);

    CAvInput m_input;
    AVFormatContext* m_pFormat = nullptr;
    AVCodecContext* m_pCodec = nullptr;
    SwrContext* m_pSwr = nullptr;
    AVPacket* m_pPacket = nullptr;
    AVFrame* m_pFrame = nullptr;
    int m_stream = -1;
    bool m_draining = false;
    bool m_ended = false;

    // The resampler's input, to notice a change.
    int m_swrFormat = -1;
    int m_swrRate = 0;
    AVChannelLayout m_swrLayout{};

    // Where every run ends (SetEndPacket).
    bool m_endSet = false;
    INT64 m_endPos = 0;
    INT64 m_sentPos = -1;

    // The packet the next blocks belong to.
    INT64 m_packetPos = -1;
    INT64 m_packetPts = 0;
    bool m_packetGaveBlock = false;

    DWORD m_rate = 0;
    WORD m_channels = 0;
};
