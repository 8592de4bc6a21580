// The Windows Media reader's decoder: the audio of an ASF file as blocks of 16-bit PCM, each
// at its true position, and exact seeking.
//
// Timeline. Frame 0 is the first frame a decoder gives from the file's start; a block's
// position is the number of frames a decode from the start gives before it. Every block
// delivered, after any seek, equals the block of one sequential decode at that position, bit
// for bit.
//
// Seeking (SeekTo). A target a little ahead (up to kRestartGainSeconds beyond the next block)
// is reached by decoding on and discarding. Otherwise the decoder restarts: the seek index
// (CAsfSeekIndex) gives the last anchor at or before the target, decoding starts afresh with a
// byte seek to a data packet kWarmupEntries entries before it (so that the decoder's overlap,
// bit reservoir and start-up skip are settled by then), and the blocks are discarded until the
// anchor's block comes; when its length and hash match, the decoder is exact again at the
// anchor's position and decodes on to the target. A restart whose anchor block differs (a
// decoder whose state does not settle, such as one adding pseudo-random noise) is tried from
// one data packet earlier, up to kRestartAttempts times, and then from the file's start,
// which is exact by definition. Targets beyond the index are reached by decoding on from the
// last anchor, which extends the index. After a seek the next sample delivered is the true
// frame the caller is told, never a nearby one.
//
// After its anchor a restarted run is still checked: each indexed packet it passes must give
// the block the index holds, and it must end where the first run to the end ended (every run
// is stopped after that run's last packet position, since a demuxer moved by a byte seek may read on
// past damage that stopped a run from the start). A run that disagrees is replaced by a run
// from the start at the same position (Recover).
//
// The end of the stream is known once a decode reached it; later seeks past it cost nothing.
//
// Threads: one thread at a time.
#pragma once

#include <memory>

#include "CAsfPacketDecoder.h"
#include "CAsfSeekIndex.h"

class CAsfDecoder {
public:
    static constexpr int kWarmupEntries = 2;
    static constexpr int kRestartAttempts = 3;
    static constexpr INT64 kRestartGainSeconds = 2;

    CAsfDecoder() = default;
    ~CAsfDecoder() = default;
    CAsfDecoder(const CAsfDecoder&) = delete;
    CAsfDecoder& operator=(const CAsfDecoder&) = delete;

    // Opens the audioIndex-th audio stream of file, positioned at frame 0. E_FAIL when it cannot
    // be demuxed or decoded; the decoder is closed after a failure.
    HRESULT Open(std::unique_ptr<CFile> file, int audioIndex);
    void Close();
    bool IsOpen() const { return m_open; }

    DWORD GetSampleRate() const { return m_packets.GetSampleRate(); }
    WORD GetChannels() const { return m_packets.GetChannels(); }

    // Makes the next ReadBlock give the block that holds frame (a negative frame counts as 0),
    // or the end when frame lies past the stream. *next: the true position of the first frame
    // that ReadBlock will give (the stream's length at the end). E_FAIL when not open or the
    // file cannot be read.
    HRESULT SeekTo(INT64 frame, INT64* next);

    // The next block (owned by the decoder, valid until the next call) at its true position.
    // S_OK; S_FALSE at the end of the stream; E_FAIL when not open or the file cannot be read.
    HRESULT ReadBlock(const ASF_DECODED_BLOCK** block, INT64* position);

    // The true position of the next frame ReadBlock gives.
    INT64 GetNextPosition() const;
    // The stream's length in frames once a decode reached its end; -1 before.
    INT64 GetKnownEnd() const { return m_end; }

    // Counters: decodes started again (not counting Open's), restarts whose anchor did not
    // match, frames decoded and discarded by seeks.
    ULONGLONG GetRestartCount() const { return m_restarts; }
    ULONGLONG GetFailedAnchorCount() const { return m_failedAnchors; }
    // Restarted runs that disagreed with the index after their anchor and were replaced.
    ULONGLONG GetRecoveryCount() const { return m_recoveries; }
    ULONGLONG GetDiscardedFrames() const { return m_discarded; }
    const CAsfSeekIndex& GetIndex() const { return m_index; }
    // For tests: the index itself, to make a restarted run disagree with it.
    CAsfSeekIndex& IndexForTests() { return m_index; }

private:
    // The packet decoder's next block into m_block (a held one first).
    HRESULT NextBlock();
    // Decodes the next block at m_next (exact) into m_block, indexing it; a restarted run that
    // disagrees with the index or the known end is replaced by a run from the start (Recover).
    // S_FALSE at the end.
    HRESULT DecodeExact();
    // Starts again from the file's start and decodes up to the block that holds frame, held
    // for the next NextBlock.
    HRESULT Recover(INT64 frame);
    // Decodes on, discarding, until the block that holds frame (kept as pending) or the end.
    HRESULT DecodeUntil(INT64 frame);
    // Restarts so that decoding is exact at or before frame.
    HRESULT Restart(INT64 frame);
    // A decode from the file's start.
    HRESULT StartFromBeginning();
    // A decode from the data packet of entry start, verified at entry anchor. S_OK when exact
    // (the anchor's block pending), S_FALSE when the anchor did not match.
    HRESULT TryRestart(int start, int anchor);

    CAsfPacketDecoder m_packets;
    CAsfSeekIndex m_index;
    int m_audioIndex = 0;
    bool m_open = false;

    bool m_exact = false;   // m_next is the true position of the packet decoder's next block
    bool m_trusted = false; // the run started at the file's start (its positions define the timeline)
    bool m_held = false;    // m_block holds the packet decoder's next block already
    INT64 m_next = 0;
    ASF_DECODED_BLOCK m_block;
    INT64 m_blockPos = 0;
    bool m_pending = false; // m_block is the next block to deliver
    bool m_atEnd = false;   // the next ReadBlock answers the end
    INT64 m_end = -1;

    ULONGLONG m_restarts = 0;
    ULONGLONG m_failedAnchors = 0;
    ULONGLONG m_recoveries = 0;
    ULONGLONG m_discarded = 0;
};
