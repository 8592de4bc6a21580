// The libav side shared by the WMA file encoder and the live stream encoder: libavcodec's WMA 2
// encoder at a profile's rate and channels (float planar samples, one frame of one codec frame's
// samples to fill) and libavformat's ASF muxer writing through the owner's callbacks, with data
// packets of a fixed size. Each packet the encoder gives is muxed with its own codec frame's
// timestamp, whatever the encoder's start-up shift.
//
// The owner derives from it (privately) and fills m_frame; the objects are its members.
//
// Threads: one thread at a time.
#pragma once

#include <cstdint>
#include <functional>

#include "CWmaProfileTable.h"
#include "WaveFormat.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVIOContext;
struct AVPacket;
struct AVStream;

class CWmaEncoderMuxer {
public:
    // The input the encoders take: 16-bit PCM or 32-bit float, one or two channels, whole
    // frames, a rate.
    static bool IsEncoderInput(const WAVEFORMATEX& input);

protected:
    // The muxer's output callbacks (libavformat's signatures).
    using WriteOutputFn = int (*)(void* opaque, uint8_t* data, int size);
    using SeekOutputFn = int64_t (*)(void* opaque, int64_t offset, int whence);

    CWmaEncoderMuxer() = default;
    ~CWmaEncoderMuxer();
    CWmaEncoderMuxer(const CWmaEncoderMuxer&) = delete;
    CWmaEncoderMuxer& operator=(const CWmaEncoderMuxer&) = delete;

    // Opens the encoder for the profile and gets the frame's buffers (m_frame->nb_samples is the
    // codec's frame size); no frame muxed yet. failOpen, when given, is asked once the encoder
    // is set up whether its opening fails (a test's fault). E_FAIL when the encoder is missing
    // or does not open, E_OUTOFMEMORY.
    HRESULT OpenEncoder(const WMA_PROFILE& profile, const std::function<bool()>& failOpen = {});
    // After OpenEncoder: the muxer and its stream, writing through write (and seek; without it
    // the muxer sees a stream it cannot go back in), data packets of packetSize bytes. The header
    // is the owner's to write. E_FAIL, E_OUTOFMEMORY.
    HRESULT OpenMuxer(void* opaque, WriteOutputFn write, SeekOutputFn seek, DWORD packetSize);
    // Muxes every packet the encoder has ready. Returns the code that ended it: the encoder's
    // (AVERROR(EAGAIN) when it wants input, AVERROR_EOF once drained, or its failure), or the
    // muxer's failure with *muxFailed set.
    int MuxReadyPackets(bool* muxFailed);
    // Frees what is open (the muxer does not close the owner's output).
    void FreeEncoderMuxer();

    AVIOContext* m_io = nullptr;
    AVFormatContext* m_format = nullptr;
    AVStream* m_stream = nullptr;
    AVCodecContext* m_codec = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    int64_t m_muxedFrames = 0; // encoded codec frames muxed

private:
    static constexpr int kIoBufferBytes = 1 << 16;
};
