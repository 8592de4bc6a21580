/*
 * Carries stereo blocks from the attached outputs into the driver's channel buffers. A block lands
 * in m_stereo, one side of it is picked into m_mono, and the converter writes that to the entry in
 * the driver's sample type. SetDriverFormat has to size both blocks for the period before Render
 * can use them. List, blocks and converter are guarded by one lock, which the UI side waits for
 * and Render only tries.
 */
#include "CAsioMixer.h"

#include <cstring>
#include <new>

#include "CPlayerOutputAsio.h"
#include "CopyStrided.h"

CAsioMixer::CAsioMixer()
{
    m_mixFormat = {WAVE_FORMAT_IEEE_FLOAT, 2, 44100, 352800, 8, 32, 0};
}

CAsioMixer::~CAsioMixer()
{
    for (int i = 0; i < m_outputCount; ++i)
        m_outputs[i]->Release();
}

HRESULT CAsioMixer::Attach(CPlayerOutputAsio* output)
{
    if (!output)
        return E_INVALIDARG;
    CSingleThreadLock lock(&m_lock);
    if (m_outputCount >= kMaxOutputs)
        return E_FAIL;
    output->AddRef();
    m_outputs[m_outputCount++] = output;
    return S_OK;
}

HRESULT CAsioMixer::Detach(CPlayerOutputAsio* output)
{
    CPlayerOutputAsio* found = nullptr;
    {
        CSingleThreadLock lock(&m_lock);
        for (int i = 0; i < m_outputCount; ++i) {
            if (m_outputs[i] == output) {
                found = output;
                // Closes the gap so the remaining outputs keep their order: detaching B from A, B,
                // C leaves A, C.
                for (int j = i + 1; j < m_outputCount; ++j)
                    m_outputs[j - 1] = m_outputs[j];
                m_outputs[--m_outputCount] = nullptr;
                break;
            }
        }
    }
    // Released outside the lock: the callback never sees the object go.
    if (!found)
        return S_FALSE;
    found->Release();
    return S_OK;
}

HRESULT CAsioMixer::ToggleShared()
{
    // Flips between 0 and 1 without the lock; Render reads the flag once per call, so a cycle
    // never changes mode halfway.
    m_shared.fetch_xor(1);
    return S_OK;
}

void CAsioMixer::GetMixFormat(WAVEFORMATEX* format) const
{
    *format = m_mixFormat;
}

HRESULT CAsioMixer::Configure(DWORD rate, int sampleType)
{
    // Render calls this every period, so unchanged values must cost only a comparison. The initial
    // sample type of -1 keeps the first call with a real type from stopping here.
    if (DWORD(rate) == m_rate && sampleType == m_sampleType)
        return S_OK;
    WORD tag, bytes;
    switch (sampleType) {
    case kAsioSampleInt16:
        tag = WAVE_FORMAT_PCM, bytes = 2;
        break;
    case kAsioSampleInt24:
        tag = WAVE_FORMAT_PCM, bytes = 3;
        break;
    case kAsioSampleInt32:
    case 0:
    case 1:
    case 2:
        tag = WAVE_FORMAT_PCM, bytes = 4;
        break;
    case kAsioSampleFloat32:
    case 3:
        tag = WAVE_FORMAT_IEEE_FLOAT, bytes = 4;
        break;
    default:
        return S_FALSE;
    }
    // One channel per conversion: 48000 Hz at 3 bytes gives 144000 bytes per second, block size 3
    // and 24 bits. The input differs only in being 4-byte float.
    const WAVEFORMATEX out{tag, 1, rate, rate * bytes, bytes, WORD(8 * bytes), 0};
    const WAVEFORMATEX in{WAVE_FORMAT_IEEE_FLOAT, 1, rate, rate * 4, 4, 32, 0};
    m_channelConverter.SetInputFormat(&in);
    m_channelConverter.SetOutputFormat(&out);
    m_sampleType = sampleType;
    m_rate = rate;
    return S_OK;
}

HRESULT CAsioMixer::SetDriverFormat(DWORD rate, int sampleType, int latencyFrames, DWORD maxFrames)
{
    CSingleThreadLock lock(&m_lock);
    Configure(rate, sampleType);
    m_mixFormat = {WAVE_FORMAT_IEEE_FLOAT, 2, rate, rate * 8, 8, 32, 0};
    m_outputLatency.store(latencyFrames);
    try {
        // A frame takes 8 bytes as float stereo and 4 as float mono, so 1024 frames need 8192 and
        // 4096 bytes.
        m_stereo.assign(size_t(maxFrames) * 8, 0);
        m_mono.assign(size_t(maxFrames) * 4, 0);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT CAsioMixer::Render(ASIO_RENDER_ENTRY* entries, int count)
{
    // Clears just the entries not marked done, so every exit taken with entries leaves no stale
    // samples in a buffer.
    auto silenceRest = [entries, count] {
        for (int i = 0; i < count; ++i) {
            if (!entries[i].done)
                std::memset(entries[i].buffer, 0, entries[i].bytes);
        }
    };
    for (int i = 0; i < count; ++i)
        entries[i].done = 0;
    if (!m_lock.TryLock()) {
        silenceRest();
        return S_FALSE;
    }
    if (count == 0) {
        m_lock.Unlock();
        return S_OK;
    }
    Configure(m_rate, entries[0].sampleType);
    // Converts the entry's size back to float mono: 1024 bytes of float output need 1024 mono and
    // 2048 stereo bytes. The first entry's size and type stand for all entries.
    const DWORD monoBytes = DWORD(m_channelConverter.OutputToInputBytes(entries[0].bytes));
    const DWORD stereoBytes = 2 * monoBytes;
    if (m_stereo.size() < stereoBytes || m_mono.size() < monoBytes) {
        silenceRest();
        m_lock.Unlock();
        return E_FAIL;
    }
    const bool shared = m_shared.load() != 0;
    bool rendered = false, valid = false;
    for (int o = 0; o < m_outputCount; ++o) {
        CPlayerOutputAsio* output = m_outputs[o];
        // Unless shared, each output starts over and renders its own block. When shared, both
        // flags survive the loop, so the first output with a matching channel renders for all, and
        // its failure silences all.
        if (!shared)
            rendered = valid = false;
        for (int e = 0; e < count; ++e) {
            ASIO_RENDER_ENTRY& entry = entries[e];
            const bool left = entry.channel == output->GetFirstChannel();
            if (!left && entry.channel != output->GetSecondChannel())
                continue;
            if (!rendered) {
                // Rendered on the first matching entry only, since the second channel of the pair
                // uses the same block. The latency is passed in bytes: 256 frames become 2048.
                valid = SUCCEEDED(output->Render(m_stereo.data(), stereoBytes, DWORD(8 * m_outputLatency.load())));
                rendered = true;
            }
            if (!valid)
                continue;
            // In each 8-byte stereo frame the left sample starts at byte 0 and the right one at
            // byte 4.
            CopyStrided(m_mono.data(), m_stereo.data() + (left ? 0 : 4), monoBytes, 4, 4, 8);
            m_channelConverter.Convert(monoBytes, reinterpret_cast<float*>(m_mono.data()), entry.buffer, entry.bytes);
            entry.done = 1;
        }
    }
    silenceRest();
    m_lock.Unlock();
    return S_OK;
}
