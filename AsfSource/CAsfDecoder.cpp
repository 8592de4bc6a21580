/*
 * Places the packet decoder's blocks on one timeline of frames and moves along it. DecodeExact
 * gives each block its position from m_next, and either adds its packet to the seek index or
 * checks it against the entry there. SeekTo delivers nothing itself: it leaves the wanted block
 * pending or the end flag set, and the next ReadBlock acts on that. A restart is first verified
 * against the index and falls back to decoding from the file's start.
 */
#include "CAsfDecoder.h"

HRESULT CAsfDecoder::Open(std::unique_ptr<CFile> file, int audioIndex)
{
    // Index entries and the known end belong to the previous file, so they must go before another
    // is attached.
    Close();
    HRESULT hr = m_packets.Attach(std::move(file));
    if (SUCCEEDED(hr)) {
        m_audioIndex = audioIndex;
        hr = m_packets.Start(audioIndex, -1);
    }
    if (FAILED(hr)) {
        Close();
        return hr;
    }
    m_open = true;
    m_exact = true;
    m_trusted = true;
    return S_OK;
}

void CAsfDecoder::Close()
{
    m_packets.Close();
    m_index.Clear();
    m_open = false;
    m_exact = false;
    m_next = 0;
    m_blockPos = 0;
    m_pending = false;
    m_atEnd = false;
    m_held = false;
    m_trusted = false;
    m_end = -1;
}

INT64 CAsfDecoder::GetNextPosition() const
{
    if (m_atEnd)
        return m_end;
    // While a block is pending, m_next already points behind it, so the pending block's own
    // position is the answer.
    return m_pending ? m_blockPos : m_next;
}

HRESULT CAsfDecoder::NextBlock()
{
    if (m_held) {
        m_held = false;
        return S_OK;
    }
    return m_packets.Next(&m_block);
}

HRESULT CAsfDecoder::DecodeExact()
{
    for (;;) {
        HRESULT hr = NextBlock();
        if (FAILED(hr))
            return hr;
        // A later run also ends once m_next reaches the known end, even if the packet decoder
        // still gave a block; that block is not delivered.
        const bool ended = hr == S_FALSE || (m_end >= 0 && m_next >= m_end);
        if (ended && m_end < 0) {
            // The first run to reach the end fixes where every later run ends.
            m_end = m_next;
            m_packets.SetEndPacket(m_packets.GetLastPacketPos());
        }
        bool astray = ended && m_next != m_end;
        if (!ended && m_block.firstOfPacket && m_block.packetPos >= 0) {
            // Only packets beyond the last indexed one are added, so decoding a stretch again
            // checks entries instead of duplicating them.
            if (m_block.packetPos > m_index.GetLastPacketPos()) {
                ASF_SEEK_ENTRY entry;
                entry.packetPos = m_block.packetPos;
                entry.packetPts = m_block.packetPts;
                entry.position = m_next;
                entry.frames = m_block.frames;
                entry.hash = m_block.sourceHash;
                entry.silent = m_block.silent;
                m_index.Add(entry);
            } else if (!m_index.Matches(m_block.packetPos, m_block.packetPts, m_next, m_block.frames,
                                        m_block.sourceHash)) {
                astray = true;
            }
        }
        // A trusted run defines the timeline and is not replaced. Recover makes the run trusted,
        // so the loop can recover at most once per call.
        if (astray && !m_trusted) {
            // A restarted run went astray after its anchor (it passed an indexed packet with
            // other output, or ended elsewhere): from here on the blocks come from a run from
            // the start.
            hr = Recover(m_next);
            if (FAILED(hr))
                return hr;
            continue;
        }
        if (ended)
            return S_FALSE;
        // From here m_blockPos is the start of the block in m_block and m_next the start of the
        // one after it.
        m_blockPos = m_next;
        m_next += m_block.frames;
        return S_OK;
    }
}

HRESULT CAsfDecoder::Recover(INT64 frame)
{
    ++m_recoveries;
    HRESULT hr = StartFromBeginning();
    if (FAILED(hr))
        return hr;
    // Decodes from the start up to the block that holds frame, which is held for the caller.
    for (;;) {
        hr = m_packets.Next(&m_block);
        if (hr != S_OK)
            return hr == S_FALSE ? S_OK : hr; // the caller meets the end itself
        // For frame 4096 and blocks of 2048, the blocks at 0 and 2048 are discarded. The block at
        // 4096 is held with m_next still 4096, so DecodeExact can check and count it as usual.
        if (m_next + m_block.frames > frame) {
            m_held = true;
            return S_OK;
        }
        m_next += m_block.frames;
        m_discarded += ULONGLONG(m_block.frames);
    }
}

HRESULT CAsfDecoder::ReadBlock(const ASF_DECODED_BLOCK** block, INT64* position)
{
    if (!m_open)
        return E_FAIL;
    // A seek has already decoded this block and moved m_next past it, so it is handed out without
    // decoding.
    if (m_pending) {
        m_pending = false;
        *block = &m_block;
        *position = m_blockPos;
        return S_OK;
    }
    if (m_atEnd)
        return S_FALSE;
    // After a failed restart the position is unknown, so reading is refused until a seek makes it
    // exact again.
    if (!m_exact)
        return E_FAIL;
    const HRESULT hr = DecodeExact();
    if (hr == S_FALSE)
        m_atEnd = true;
    if (hr != S_OK)
        return hr;
    *block = &m_block;
    *position = m_blockPos;
    return S_OK;
}

HRESULT CAsfDecoder::DecodeUntil(INT64 frame)
{
    m_atEnd = false;
    // The pending block already holds the target; decoding on would lose it.
    if (m_pending && frame < m_blockPos + m_block.frames)
        return S_OK;
    if (m_pending)
        m_discarded += ULONGLONG(m_block.frames);
    m_pending = false;
    for (;;) {
        const HRESULT hr = DecodeExact();
        if (hr == S_FALSE) {
            m_atEnd = true;
            return S_OK;
        }
        if (FAILED(hr))
            return hr;
        // For frame 5000 and blocks of 2048 starting at 0, the blocks at 0 and 2048 are discarded
        // and the one at 4096 becomes pending. The caller thus starts at 4096, not at 5000.
        if (m_blockPos + m_block.frames > frame) {
            m_pending = true;
            return S_OK;
        }
        m_discarded += ULONGLONG(m_block.frames);
    }
}

HRESULT CAsfDecoder::SeekTo(INT64 frame, INT64* next)
{
    if (!m_open)
        return E_FAIL;
    if (frame < 0)
        frame = 0;
    HRESULT hr = S_OK;
    if (m_end >= 0 && frame >= m_end) {
        // Past the end: nothing to decode. The packet decoder stays where it is (still exact).
        if (m_pending)
            m_discarded += ULONGLONG(m_block.frames);
        m_pending = false;
        m_atEnd = true;
    } else if (m_pending && frame >= m_blockPos && frame < m_blockPos + m_block.frames) {
        m_atEnd = false;
    } else {
        const INT64 current = m_pending ? m_blockPos : m_next;
        const int anchor = m_index.FindAnchor(frame);
        const INT64 gain = kRestartGainSeconds * INT64(GetSampleRate());
        const bool forward = m_exact && frame >= current;
        // The anchor is compared, not the target: if the last anchor is hardly ahead, a restart
        // would save little however far the target lies. At 44100 Hz the gain is 88200 frames, so
        // from frame 100000 an anchor up to 188200 means decoding on. A target behind the current
        // position, or a run that is not exact, takes Restart.
        if (forward && (anchor < 0 || m_index.GetAt(anchor).position <= current + gain))
            hr = DecodeUntil(frame);
        else
            hr = Restart(frame);
    }
    if (FAILED(hr))
        return hr;
    *next = GetNextPosition();
    return S_OK;
}

HRESULT CAsfDecoder::StartFromBeginning()
{
    // Cleared before Start, so that a failure leaves the decoder refusing reads. The index and the
    // known end are kept, as they still describe the same file.
    m_exact = false;
    m_pending = false;
    m_atEnd = false;
    m_held = false;
    const HRESULT hr = m_packets.Start(m_audioIndex, -1);
    if (FAILED(hr))
        return hr;
    m_exact = true;
    m_trusted = true;
    m_next = 0;
    return S_OK;
}

HRESULT CAsfDecoder::TryRestart(int start, int anchor)
{
    const ASF_SEEK_ENTRY& target = m_index.GetAt(anchor);
    m_exact = false;
    m_trusted = false;
    m_pending = false;
    m_atEnd = false;
    m_held = false;
    HRESULT hr = m_packets.Start(m_audioIndex, m_index.GetAt(start).packetPos);
    // Failures here are reported as S_FALSE, not as errors, so that Restart goes on to its next
    // attempt.
    if (FAILED(hr))
        return S_FALSE;
    for (;;) {
        // Blocks are taken straight from the packet decoder, because m_next means nothing until
        // the anchor is verified.
        hr = m_packets.Next(&m_block);
        if (hr != S_OK)
            return S_FALSE;
        if (m_block.packetPos < 0 || m_block.packetPos > target.packetPos)
            return S_FALSE; // the anchor's block never came
        if (m_block.packetPos != target.packetPos)
            continue;
        // The anchor packet's first block: it must be the anchor's block, bit for bit.
        if (!m_block.firstOfPacket || m_block.packetPts != target.packetPts || m_block.frames != target.frames ||
            m_block.sourceHash != target.hash)
            return S_FALSE;
        m_exact = true;
        m_blockPos = target.position;
        // The anchor's block is pending, so m_next lies behind it: position 40960 with 2048 frames
        // gives 43008.
        m_next = target.position + target.frames;
        m_pending = true;
        return S_OK;
    }
}

HRESULT CAsfDecoder::Restart(INT64 frame)
{
    ++m_restarts;
    const int anchor = m_index.FindAnchor(frame);
    for (int attempt = 0; attempt < kRestartAttempts; ++attempt) {
        // Each attempt starts one entry earlier: anchor 10 tries 8, 7 and 6. Anchor 3 tries 1 and
        // 0, then the negative start leaves the loop for a run from the file's start.
        const int start = anchor - kWarmupEntries - attempt;
        if (anchor < 0 || start < 0)
            break;
        if (TryRestart(start, anchor) == S_OK)
            return DecodeUntil(frame);
        ++m_failedAnchors;
    }
    HRESULT hr = StartFromBeginning();
    if (SUCCEEDED(hr))
        hr = DecodeUntil(frame);
    return hr;
}
