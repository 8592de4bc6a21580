/*
 * Converts PCM to float, collects it into codec frames and encodes them into a temporary ASF file,
 * from which the target is then written with a corrected header. The calls run Open, any number of
 * Write, then Finish; Abort can end the work early, and Finish itself ends with it. Samples and
 * silence both advance m_frameFill, and a full frame goes through EncodeFrame. m_error keeps the
 * first failure for later calls, while m_ioError keeps the precise cause of a failed write, which
 * libav would reduce to its own code.
 */
#include "CWmaFileEncoder.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "CAsfHeader.h"
#include "CAtomicFileWriter.h"
#include "File.h"

namespace {

// libav reports system errors as negated errno values, which are small. Its own codes, such as
// AVERROR_EOF, are packed from four characters and lie far below -4096, so they become E_FAIL
// instead of a meaningless errno.
HRESULT HResultFromAv(int rc)
{
    if (rc == AVERROR(ENOMEM))
        return E_OUTOFMEMORY;
    if (rc < 0 && rc > -4096)
        return CAtomicFileWriter::HResultFromErrno(-rc);
    return E_FAIL;
}

// Copies the sample out with memcpy because the caller's bytes need not be aligned. 16-bit values
// map to -1.0 up to 32767 / 32768; float values pass unchanged, even beyond that range.
float SampleAt(const BYTE* frame, const WAVEFORMATEX& format, int channel)
{
    if (format.wBitsPerSample == 16) {
        int16_t v;
        std::memcpy(&v, frame + channel * 2, 2);
        return float(v) / 32768.0f;
    }
    float v;
    std::memcpy(&v, frame + channel * 4, 4);
    return v;
}

} // namespace

CWmaFileEncoder::~CWmaFileEncoder()
{
    Abort();
}

// For 128000 bit/s at 44100 Hz a frame is 743 bytes, rounded down, and the packet is (743 + 17) *
// 8 + 12 = 6092 bytes.
DWORD CWmaFileEncoder::PacketSizeFor(const WMA_PROFILE& profile)
{
    // One encoded frame: 2048 samples at the profile's rate (the encoder's block_align).
    const DWORD frameBytes = DWORD(ULONGLONG(profile.bitRate) * 2048 / profile.sampleRate / 8);
    return (frameBytes + kPayloadHeaderBytes) * kFramesPerPacket + kPacketHeaderBytes;
}

void CWmaFileEncoder::InjectFault(Step step, int nth)
{
    m_faultSet = true;
    m_faultStep = step;
    m_faultNth = nth;
}

bool CWmaFileEncoder::Faulted(Step step)
{
    if (!m_faultSet || step != m_faultStep)
        return false;
    // Equality makes the fault fire once, at the nth occurrence. Counts advance only for the armed
    // step and are not reset by Open or InjectFault. The count array needs one slot per Step
    // value.
    return ++m_faultCounts[int(step)] == m_faultNth;
}

// Returns the first recorded failure, which may differ from hr.
HRESULT CWmaFileEncoder::Fail(HRESULT hr)
{
    if (SUCCEEDED(m_error))
        m_error = hr;
    return m_error;
}

int CWmaFileEncoder::WritePacket(void* opaque, uint8_t* data, int size)
{
    auto* self = static_cast<CWmaFileEncoder*>(opaque);
    // After one failed write the rest are refused, so no later data lands behind a gap.
    if (FAILED(self->m_ioError))
        return AVERROR(EIO);
    if (self->Faulted(Step::MuxWrite)) {
        self->m_ioError = CAtomicFileWriter::kHrDiskFull;
        return AVERROR(ENOSPC);
    }
    // write may take only part of the data or be interrupted by a signal, hence the loop. A result
    // of 0 is treated as a full disk, since retrying might never end.
    for (int done = 0; done < size;) {
        const ssize_t n = ::write(self->m_fd, data + done, size_t(size - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int err = n < 0 ? errno : ENOSPC;
            self->m_ioError = CAtomicFileWriter::HResultFromErrno(err);
            return AVERROR(err);
        }
        done += int(n);
    }
    return size;
}

int64_t CWmaFileEncoder::SeekOutput(void* opaque, int64_t offset, int whence)
{
    auto* self = static_cast<CWmaFileEncoder*>(opaque);
    if (whence == AVSEEK_SIZE) {
        const off_t end = ::lseek(self->m_fd, 0, SEEK_END);
        return end < 0 ? AVERROR(errno) : int64_t(end);
    }
    // AVSEEK_FORCE is libavformat's own flag and lseek would reject it, so it is masked out.
    const off_t at = ::lseek(self->m_fd, off_t(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : int64_t(at);
}

HRESULT CWmaFileEncoder::Open(const std::string& utf8Target, const WMA_PROFILE& profile, const WAVEFORMATEX& input)
{
    // One file at a time: Finish or Abort must release the previous one before the object is
    // opened again.
    if (m_fd >= 0 || m_codec != nullptr)
        return E_UNEXPECTED;
    if (!IsEncoderInput(input))
        return E_INVALIDARG;
    m_profile = profile;
    m_input = input;
    m_target = utf8Target;
    m_error = S_OK;
    m_ioError = S_OK;
    m_frameFill = 0;
    m_inputFrames = 0;

    // The intermediate file: hidden, beside the target, so nothing of the target's name exists.
    const std::filesystem::path target(utf8Target);
    std::string temp = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX.part")).string();
    // The 5 is the length of ".part", which follows the six X's. mkostemps replaces those in
    // place, so temp holds the real name only after this call.
    const int fd = ::mkostemps(temp.data(), 5, O_CLOEXEC);
    if (fd < 0)
        return CAtomicFileWriter::HResultFromErrno(errno);
    // Recorded before the next step that can fail, so that Abort can close and remove the file.
    m_fd = fd;
    m_tempPath = temp;

    HRESULT hr = OpenEncoder(profile, [this] { return Faulted(Step::EncoderOpen); });
    if (SUCCEEDED(hr))
        hr = OpenMuxer(this, &WritePacket, &SeekOutput,
                       m_packetSizeForTest != 0 ? m_packetSizeForTest : PacketSizeFor(profile));
    if (SUCCEEDED(hr)) {
        const int rc = avformat_write_header(m_format, nullptr);
        // The header goes out now, so that a file that cannot be written fails before any audio.
        if (rc >= 0)
            avio_flush(m_io);
        // avio_flush returns nothing; a failed write during it shows up in m_ioError.
        if (rc < 0 || FAILED(m_ioError))
            hr = FAILED(m_ioError) ? m_ioError : HResultFromAv(rc);
    }
    // The encoder's start-up frames: the decoder consumes them, so input frame 0 decodes first.
    if (SUCCEEDED(hr))
        hr = AppendSilence(m_codec->initial_padding);
    if (FAILED(hr)) {
        Abort();
        return hr;
    }
    return S_OK;
}

// Sends one full frame, or the end of stream, then drains the encoder. Draining after each send
// keeps the next one from being refused for pending output. EAGAIN (more input wanted) and
// AVERROR_EOF (drained after a flush) are the normal endings.
HRESULT CWmaFileEncoder::EncodeFrame(bool flush)
{
    int rc = 0;
    if (flush) {
        rc = avcodec_send_frame(m_codec, nullptr);
    } else {
        // The codec may still reference the frame's buffer; give it a fresh one to fill next.
        m_frame->pts = AV_NOPTS_VALUE;
        rc = avcodec_send_frame(m_codec, m_frame);
        if (rc >= 0 && (av_frame_make_writable(m_frame) < 0))
            return Fail(E_OUTOFMEMORY);
        m_frameFill = 0;
    }
    if (rc < 0)
        return Fail(HResultFromAv(rc));
    bool muxFailed = false;
    rc = MuxReadyPackets(&muxFailed);
    if (muxFailed)
        return Fail(FAILED(m_ioError) ? m_ioError : HResultFromAv(rc));
    if (rc != AVERROR(EAGAIN) && rc != AVERROR_EOF)
        return Fail(HResultFromAv(rc));
    return S_OK;
}

// Fills the current frame and encodes each one that becomes full, without counting toward
// m_inputFrames, so padding stays out of the duration. If Finish finds 500 of 2048 filled, it asks
// for 2048 + 1548 = 3596: 1548 complete that frame and 2048 make another.
HRESULT CWmaFileEncoder::AppendSilence(int frames)
{
    while (frames > 0) {
        const int n = std::min(frames, m_codec->frame_size - m_frameFill);
        for (int c = 0; c < m_profile.channels; ++c)
            std::memset(reinterpret_cast<float*>(m_frame->data[c]) + m_frameFill, 0, size_t(n) * sizeof(float));
        m_frameFill += n;
        frames -= n;
        if (m_frameFill == m_codec->frame_size && FAILED(EncodeFrame(false)))
            return m_error;
    }
    return S_OK;
}

HRESULT CWmaFileEncoder::Write(const BYTE* data, DWORD bytes)
{
    if (FAILED(m_error))
        return m_error;
    if (m_codec == nullptr)
        return E_UNEXPECTED;
    if (Faulted(Step::Block))
        return Fail(CAtomicFileWriter::kHrWriteFault);
    const DWORD align = m_input.nBlockAlign;
    const int inChannels = m_input.nChannels;
    for (DWORD at = 0; at + align <= bytes; at += align) {
        const BYTE* frame = data + at;
        // Fetched again for each input frame, since EncodeFrame may have given m_frame new
        // buffers.
        auto* left = reinterpret_cast<float*>(m_frame->data[0]);
        // Stereo to mono takes the average, so two full-scale channels do not exceed full scale.
        // For a stereo profile, inChannels - 1 picks channel 0 again for mono input and channel 1
        // for stereo.
        if (m_profile.channels == 1) {
            left[m_frameFill] = inChannels == 1 ? SampleAt(frame, m_input, 0)
                                                : 0.5f * (SampleAt(frame, m_input, 0) + SampleAt(frame, m_input, 1));
        } else {
            left[m_frameFill] = SampleAt(frame, m_input, 0);
            reinterpret_cast<float*>(m_frame->data[1])[m_frameFill] = SampleAt(frame, m_input, inChannels - 1);
        }
        ++m_inputFrames;
        if (++m_frameFill == m_codec->frame_size && FAILED(EncodeFrame(false)))
            return m_error;
    }
    return S_OK;
}

HRESULT CWmaFileEncoder::Finish(const CAsfAttributeList& attributes)
{
    if (m_codec == nullptr)
        return E_UNEXPECTED;
    HRESULT hr = m_error;
    // The last input frame must be followed by one whole codec frame, and the stream end on a
    // frame boundary, before the encoder lets it out.
    if (SUCCEEDED(hr))
        hr = AppendSilence(m_codec->frame_size + (m_codec->frame_size - m_frameFill) % m_codec->frame_size);
    if (SUCCEEDED(hr))
        hr = Faulted(Step::Flush) ? Fail(E_FAIL) : EncodeFrame(true);
    if (SUCCEEDED(hr)) {
        // The trailer comes after the flush, once the last packets are muxed. m_ioError is checked
        // even when this succeeds, because a buffered write can fail without changing the return
        // value.
        const int rc = av_write_trailer(m_format);
        if (rc < 0)
            hr = Fail(FAILED(m_ioError) ? m_ioError : HResultFromAv(rc));
        else if (FAILED(m_ioError))
            hr = Fail(m_ioError);
    }
    if (SUCCEEDED(hr))
        hr = WriteTarget(attributes);
    // Runs after success too: by then the target is written and the temporary file is no longer
    // needed. m_error is left as it is.
    Abort();
    return hr;
}

HRESULT CWmaFileEncoder::WriteTarget(const CAsfAttributeList& attributes)
{
    CFile file;
    if (!file.Open(m_tempPath.c_str(), CFile::modeRead))
        return E_FAIL;
    CAsfHeader header;
    HRESULT hr = E_FAIL;
    try {
        hr = header.ReadFrom(file);
    } catch (const std::exception&) {
        hr = E_FAIL;
    }
    if (FAILED(hr))
        return hr;
    ASF_FILE_PROPERTIES& properties = header.FileProperties();
    // The exact length in 100 ns units, rounded to nearest, so that readers get back every frame.
    const ULONGLONG exact = (m_inputFrames * 10000000ull + m_profile.sampleRate / 2) / m_profile.sampleRate;
    // 100000 frames at 44100 Hz give 22675737 units. The play duration also includes the preroll,
    // converted from milliseconds: 3100 ms would add 31000000. The send duration leaves it out.
    properties.playDuration = exact + properties.preroll * 10000;
    properties.sendDuration = exact;
    // ASF readers treat the durations as invalid while the broadcast flag is set, so it is
    // cleared.
    properties.flags = (properties.flags & ~CAsfHeader::kBroadcastFlag) | CAsfHeader::kSeekableFlag;
    for (const ASF_ATTRIBUTE& attribute : attributes.GetItems())
        header.Attributes().Set(attribute);
    if (Faulted(Step::Rename))
        m_rewriter.InjectFault(CAtomicFileWriter::Step::Rename, EIO);
    return m_rewriter.Rewrite(m_target, header, file, header.GetSize());
}

// May be called in any state and repeatedly: each part checks whether there is something to
// release.
void CWmaFileEncoder::Abort()
{
    FreeEncoderMuxer();
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_tempPath.empty()) {
        ::unlink(m_tempPath.c_str());
        m_tempPath.clear();
    }
}
