// The MP3 decoder behind the Mp3Source reader: a random-access source of decoded sample
// frames (interleaved 32-bit float) of one MPEG audio file, sample-accurate and gapless.
//
// Timeline. The decoded stream is the output of every indexed MPEG frame in order. When the
// encoder's info tag gives its delay and padding, the stream is cut to the encoder's input:
// it starts delay + 529 samples in (529 is the decoder's own delay) and is that much plus the
// padding shorter, so the length equals the length of the audio that was encoded. The frames
// are counted by a scan of the whole file at Open: a file cut short is as long as the frames
// it holds, files joined one after another are as long as all of them (only the first one's
// delay is cut then; the padding is cut only when the scan counts the very frames the tag
// announces).
//
// Random access. Every read returns exactly what one sequential decode from the start gives
// at those positions. A frame's output depends on earlier frames (the layer-3 bit reservoir
// reaches up to 511 bytes back, the transform overlaps the previous granule, the synthesis
// filter keeps 16 steps of history and turns a ring whose position changes the rounding of its
// sums), so the decode is defined in blocks of kBlockFrames MPEG frames: each block is decoded
// by a decoder started afresh (CMp3FrameDecoder::Reset) at a restart frame before the block,
// whose output up to the block is discarded; the decoder goes on without a restart only
// inside a block. A read anywhere and a read from the start therefore run the very same
// decoder steps for every frame, and agree to the last bit.
//
// The restart frame of a block is the latest frame at least two before it whose bit reservoir
// lies wholly in the frame just before it (IsRestartFrame): that frame is read without
// decoding to fill the reservoir, the restart frame is decoded twice (the second time with its
// own transform overlap in place) and one more frame refills the synthesis history, so that
// nothing of the decoder's earlier state reaches the block. The output therefore differs from
// a decoder that ran on from the start of the file only by rounding. Frames before the first
// such frame of the file (the anchor; frame 0 in every file an encoder wrote from its start)
// cannot be decoded and are silence.
//
// Index. Open scans the whole file for its frames (CMp3FrameScanner), in both opens: the length
// is the count of the frames that decode, never an info tag's claim (a tag edited or damaged
// tells another count, and damage inside a file whose size still fits the tag loses frames
// that only a scan sees), so the library and the mix engine agree on every file. A later part
// in another format fails the open. The index is handed out as the seek table; a table given
// back is only checked, since the index it would spare is already built.
//
// Threads: one thread at a time (the owning reader's).
#pragma once

#include <memory>
#include <vector>

#include "CMp3FrameDecoder.h"
#include "CMp3FrameIndex.h"
#include "CMp3FrameScanner.h"
#include "CMp3Input.h"

class CMp3Decoder {
public:
    CMp3Decoder();
    ~CMp3Decoder();

    // Opens the stream in file and indexes every frame. E_FAIL when the file holds no MPEG
    // audio or no samples, changes format part way, or cannot be read; E_OUTOFMEMORY. A failed
    // open leaves the decoder closed.
    HRESULT Open(std::unique_ptr<CFile> file);
    void Close();
    bool IsOpen() const { return m_open; }

    DWORD GetSampleRate() const { return m_info.sampleRate; }
    WORD GetChannels() const { return m_info.channels; }
    // Sample frames of the stream.
    INT64 GetLength() const { return m_length; }
    // Average bit rate of the MPEG data, bits per second.
    DWORD GetBitrate() const { return m_bitrate; }

    // Decodes sample frames [first, first + count), which must lie inside [0, GetLength()),
    // into out as interleaved floats (count x channels x 4 bytes, any alignment). E_INVALIDARG
    // for a range outside the stream, E_FAIL when not open or the file cannot be read (or was
    // changed under the reader), E_OUTOFMEMORY.
    HRESULT ReadFrames(INT64 first, INT64 count, BYTE* out);

    // The seek table: the frame index as a blob. E_FAIL when not open.
    HRESULT GetSeekTable(std::vector<BYTE>* blob);
    // Checks a seek table saved by GetSeekTable: S_FALSE when it is one of this file (not
    // needed: the index is complete), E_INVALIDARG when the table is damaged or belongs to
    // another file, E_FAIL when not open.
    HRESULT SetSeekTable(const BYTE* data, size_t size);

    CMp3Decoder(const CMp3Decoder&) = delete;
    CMp3Decoder& operator=(const CMp3Decoder&) = delete;

private:
    // The decoder's own delay, in samples, that an encoder's delay figure leaves out.
    static constexpr INT64 kDecoderDelay = 529;
    // MPEG frames per decoding block: a restart costs about four frames, so this keeps the
    // cost of sequential reading within a few per cent and of a random read at a block.
    static constexpr INT64 kBlockFrames = 64;
    // How far back from a block a restart frame is looked for (then the anchor is used).
    static constexpr INT64 kMaxRestartSearch = 256;

    CMp3FrameIndex::KEY GetKey() const;
    // Makes m_pcm hold MPEG frame j. S_FALSE when the file has no frame j or j lies before
    // the anchor (m_pcm is then silence).
    HRESULT DecodeMpegFrame(INT64 j);
    // Starts the decoder for block (decoding up to the block's first frame).
    HRESULT RestartBlock(INT64 block);
    // Reads frame i and feeds it to the decoder: decoded (output in m_pcm when keep) or only
    // read (skip).
    HRESULT FeedFrame(INT64 i, bool decode, bool keep);
    // Frame i can start a decoder: a layer-3 frame whose reservoir lies in the frame before it
    // (or that has none), or any frame of layers 1 and 2.
    bool IsRestartFrame(INT64 i);
    // The first frame that can start a decoder (m_anchor), found once.
    INT64 GetAnchor();
    // Reads frame i's bytes into m_frameBytes; *isFrame false when they are not a frame of this
    // stream.
    HRESULT ReadFrameBytes(INT64 i, bool* isFrame);

    CMp3Input m_input;
    CMp3FrameIndex m_index;
    CMp3FrameDecoder m_decoder;
    MP3_STREAM_INFO m_info{};
    bool m_open = false;
    INT64 m_mpegFrames = 0; // MPEG frames of the stream (counted)
    INT64 m_begin = 0;      // decoded samples cut from the start
    INT64 m_length = 0;     // sample frames of the stream
    DWORD m_bitrate = 0;
    INT64 m_anchor = -1;    // -1: not looked for yet

    std::vector<float> m_pcm;      // output of MPEG frame m_pcmFrame
    INT64 m_pcmFrame = -1;
    INT64 m_block = -1;            // the block the decoder is decoding
    INT64 m_nextFeed = -1;         // the frame the decoder expects next; -1: restart needed
    std::vector<BYTE> m_frameBytes;
};
