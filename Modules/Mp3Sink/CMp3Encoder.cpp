/*
 * Turns interleaved stereo PCM into MP3 data through one LAME encoder handle, appending the bytes
 * to vectors owned by the caller. Init must succeed first; Encode may then be called repeatedly,
 * Flush drains what LAME still holds, and GetInfoTag is read after that, while the handle is open.
 * Close frees the handle, and the other calls then report errors or a delay of 0.
 */
#include "CMp3Encoder.h"

#include <lame/lame.h>

#include <climits>

namespace {

// LAME's own bound for the output of n input frames.
size_t OutputBound(DWORD frames)
{
    // 1152 frames give 1440 + 7200 = 8640 bytes. The count is widened first so that the product
    // cannot overflow 32 bits.
    return size_t(frames) * 5 / 4 + 7200;
}

} // namespace

CMp3Encoder::CMp3Encoder() = default;

CMp3Encoder::~CMp3Encoder()
{
    Close();
}

void CMp3Encoder::Close()
{
    if (m_lame) {
        lame_close(m_lame);
        // Cleared so that a second Close, such as the destructor's, does nothing.
        m_lame = nullptr;
    }
}

HRESULT CMp3Encoder::Init(const MP3_PROFILE& profile)
{
    // Frees an earlier handle, so Init can be called again for another profile.
    Close();
    if (Fails(Step::Init))
        return kHrEncoderInit;
    m_lame = lame_init();
    if (!m_lame)
        return E_OUTOFMEMORY;
    lame_set_in_samplerate(m_lame, int(kSampleRate));
    lame_set_out_samplerate(m_lame, int(kSampleRate));
    lame_set_num_channels(m_lame, 2);
    lame_set_mode(m_lame, JOINT_STEREO);
    if (profile.vbr) {
        lame_set_VBR(m_lame, vbr_default);
        lame_set_VBR_quality(m_lame, float(profile.vbrQuality));
    } else {
        lame_set_VBR(m_lame, vbr_off);
        lame_set_brate(m_lame, profile.kbps);
    }
    // The info tag carries the delay and padding that make the file gapless; the ID3 tag is
    // written by the output, not by LAME.
    lame_set_bWriteVbrTag(m_lame, 1);
    lame_set_write_id3tag_automatic(m_lame, 0);
    // LAME works out its configuration from the values set above, so this call must follow all of
    // them.
    if (lame_init_params(m_lame) < 0) {
        Close();
        return kHrEncoderInit;
    }
    return S_OK;
}

template <class Sample, class EncodeFn>
HRESULT CMp3Encoder::EncodeWith(const Sample* pcm, DWORD frames, std::vector<BYTE>& out, EncodeFn encode)
{
    // The limit keeps the frame count within the int that LAME takes.
    if (!m_lame || frames > DWORD(INT_MAX / 2) || Fails(Step::Encode))
        return kHrEncode;
    const size_t at = out.size();
    out.resize(at + OutputBound(frames));
    const int n = encode(m_lame, pcm, int(frames), out.data() + at, int(out.size() - at));
    if (n < 0) {
        out.resize(at);
        return kHrEncode;
    }
    // Cuts the reserved space down to the bytes written. 0 is a normal result while LAME is still
    // collecting input.
    out.resize(at + size_t(n));
    return S_OK;
}

HRESULT CMp3Encoder::Encode(const short* pcm, DWORD frames, std::vector<BYTE>& out)
{
    return EncodeWith(pcm, frames, out, [](lame_t lame, const short* p, int n, unsigned char* o, int size) {
        return lame_encode_buffer_interleaved(lame, const_cast<short*>(p), n, o, size);
    });
}

HRESULT CMp3Encoder::Encode(const float* pcm, DWORD frames, std::vector<BYTE>& out)
{
    return EncodeWith(pcm, frames, out, &lame_encode_buffer_interleaved_ieee_float);
}

HRESULT CMp3Encoder::Flush(std::vector<BYTE>& out)
{
    if (!m_lame || Fails(Step::Flush))
        return kHrFlush;
    const size_t at = out.size();
    out.resize(at + 7200);
    const int n = lame_encode_flush(m_lame, out.data() + at, int(out.size() - at));
    if (n < 0) {
        // Restores the caller's earlier data unchanged.
        out.resize(at);
        return kHrFlush;
    }
    out.resize(at + size_t(n));
    return S_OK;
}

HRESULT CMp3Encoder::GetInfoTag(std::vector<BYTE>& frame) const
{
    if (!m_lame)
        return kHrNoInfoTag;
    frame.assign(2880, 0); // larger than any frame
    const size_t n = lame_get_lametag_frame(m_lame, frame.data(), frame.size());
    // LAME returns the size it needs when the buffer is too small, so a larger number means no tag
    // was copied.
    if (n == 0 || n > frame.size()) {
        frame.clear();
        return kHrNoInfoTag;
    }
    frame.resize(n);
    return S_OK;
}

int CMp3Encoder::GetEncoderDelay() const
{
    return m_lame ? lame_get_encoder_delay(m_lame) : 0;
}
