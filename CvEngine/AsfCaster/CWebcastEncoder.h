// One live stream's encoder: libswresample brings the input PCM to the profile's rate and
// channels, libavcodec's WMA 2 encoder encodes it and libavformat's ASF muxer packs it, writing
// to memory through a non-seekable byte stream. Without seeking the muxer writes a broadcast
// header (no sizes, no index) and data packets of one fixed size, which is what a live server
// hands out: the header once to every listener, then packets from the live edge.
//
// Threads: one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CWmaEncoderMuxer.h"
#include "CWmaProfileTable.h"
#include "WaveFormat.h"

struct SwrContext;

class CWebcastEncoder : private CWmaEncoderMuxer {
public:
    CWebcastEncoder() = default;
    ~CWebcastEncoder();
    CWebcastEncoder(const CWebcastEncoder&) = delete;
    CWebcastEncoder& operator=(const CWebcastEncoder&) = delete;

    // Builds the encoder and muxer for input (16-bit PCM or 32-bit float, 1 or 2 channels, any
    // rate) and writes the stream header. E_INVALIDARG for another input, E_FAIL or
    // E_OUTOFMEMORY when a library step fails.
    HRESULT Open(const WMA_PROFILE& profile, const WAVEFORMATEX& input);
    // Encodes whole input frames; every data packet completed is appended to packets.
    HRESULT Write(const BYTE* data, DWORD bytes, std::vector<std::string>& packets);

    // The ASF header object and the data object's 50-byte head: what a listener gets first.
    const std::string& GetHeader() const { return m_header; }
    DWORD GetPacketSize() const { return m_packetSize; }
    const WMA_PROFILE& GetProfile() const { return m_profile; }

private:
    static int WriteOutput(void* opaque, uint8_t* data, int size);
    HRESULT EncodeFrame(std::vector<std::string>& packets);
    void TakePackets(std::vector<std::string>& packets);
    void Free();

    WMA_PROFILE m_profile{};
    WAVEFORMATEX m_input{};
    DWORD m_packetSize = 0;
    std::string m_header;
    std::string m_pending;   // muxer output not yet split into packets
    bool m_headerDone = false;
    SwrContext* m_swr = nullptr;
    std::vector<float> m_converted; // interleaved-by-plane scratch of the resampler
};
