// Encodes PCM into a Windows Media audio file: libavcodec's WMA 2 encoder, libavformat's ASF
// muxer, then the component's own header rewriter for what the muxer cannot write exactly.
//
// The encoded stream goes to a hidden temporary file beside the target. Finish writes the final
// file from it through CAsfFileRewriter (itself a temporary file renamed over the target), with
// the play duration set to the exact input length and the caller's typed attributes; the
// intermediate file is removed on every path. Until Finish succeeds nothing of the target's
// name is created or changed, so a failure or a cancel leaves an existing file untouched.
//
// Alignment. The encoder's output decodes delayed by its initial padding and loses the frame
// in flight at the end. The encoder is primed with that many frames of silence, which the
// decoder consumes, and the tail is padded with one whole codec frame of silence past the
// input, so that a decode from the file's start gives input frame n as frame n and the input's
// last frame is in the file. The "Duration" cuts the padding off for readers.
//
// Data packets hold several encoded frames each (the muxer never splits one), sized from the
// profile's frame size so that no packet is mostly padding.
//
// Threads: one thread at a time.
#pragma once

#include <string>
#include <vector>

#include "CAsfAttributeList.h"
#include "CAsfFileRewriter.h"
#include "CWmaEncoderMuxer.h"
#include "CWmaProfileTable.h"
#include "WaveFormat.h"

class CWmaFileEncoder : private CWmaEncoderMuxer {
public:
    // Steps at which a test can make the encoder fail.
    enum class Step { EncoderOpen, MuxWrite, Block, Flush, Rename };

    // A data packet holds this many encoded frames, each behind a payload header of the
    // muxer's, after the packet's own header. Packets padded for fewer frames (the muxer's
    // default size) add up to half again the profile's bit rate.
    static constexpr DWORD kFramesPerPacket = 8;
    static constexpr DWORD kPayloadHeaderBytes = 17;
    static constexpr DWORD kPacketHeaderBytes = 12;

    CWmaFileEncoder() = default;
    // Aborts an unfinished file.
    ~CWmaFileEncoder();
    CWmaFileEncoder(const CWmaFileEncoder&) = delete;
    CWmaFileEncoder& operator=(const CWmaFileEncoder&) = delete;

    // Starts a file for utf8Target encoding input (16-bit PCM or 32-bit float, one or two
    // channels; mixed down or doubled to the profile's channels). E_INVALIDARG for another
    // format; the failing step's result otherwise (nothing left behind).
    HRESULT Open(const std::string& utf8Target, const WMA_PROFILE& profile, const WAVEFORMATEX& input);
    // Encodes bytes of input (whole frames; a partial frame at the end is dropped). The first
    // failure is returned by this and every later call.
    HRESULT Write(const BYTE* data, DWORD bytes);
    // Ends the stream, sets the exact duration and these attributes, and writes the target.
    // S_OK, or the failing step's result (the target untouched, nothing left behind).
    HRESULT Finish(const CAsfAttributeList& attributes);
    // Drops the unfinished file.
    void Abort();

    ULONGLONG GetInputFrames() const { return m_inputFrames; }
    // The data packet size for a profile.
    static DWORD PacketSizeFor(const WMA_PROFILE& profile);

    // Test hook: the nth occurrence of step fails (MuxWrite: the nth write of the muxer's
    // output, with a full disk; Block: the nth Write).
    void InjectFault(Step step, int nth = 1);
    // Test hook: data packets of this size instead of the profile's (0: the profile's).
    void SetPacketSizeForTest(DWORD bytes) { m_packetSizeForTest = bytes; }

private:
    // The muxer's output callbacks (libavformat's signatures).
    static int WritePacket(void* opaque, uint8_t* data, int size);
    static int64_t SeekOutput(void* opaque, int64_t offset, int whence);

    bool Faulted(Step step);
    HRESULT Fail(HRESULT hr);
    // Hands the filled frame to the encoder (or NULL to flush) and muxes what it gives.
    HRESULT EncodeFrame(bool flush);
    HRESULT AppendSilence(int frames);
    HRESULT WriteTarget(const CAsfAttributeList& attributes);

    WMA_PROFILE m_profile{};
    WAVEFORMATEX m_input{};
    std::string m_target;
    std::string m_tempPath;
    int m_fd = -1;
    int m_frameFill = 0;       // frames in m_frame so far
    ULONGLONG m_inputFrames = 0;
    HRESULT m_ioError = S_OK;  // the first failure of the muxer's output
    HRESULT m_error = S_OK;    // the first failure of any step
    CAsfFileRewriter m_rewriter;

    bool m_faultSet = false;
    Step m_faultStep = Step::EncoderOpen;
    int m_faultNth = 1;
    int m_faultCounts[5] = {};
    DWORD m_packetSizeForTest = 0;
};
