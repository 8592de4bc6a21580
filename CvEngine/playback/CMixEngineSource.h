// The decoded audio of one track of a play stream. The look-ahead worker opens the track's
// music file with the PCM reader its extension calls for ("mp3": the Mp3Source module, "wav":
// the own wave reader, "wma": the Windows Media file component; anything else: no reader,
// such tracks play from proxy files), converts it to the engine format and stores it block by
// block in the source's PCM bank, from which the mixer channel reads frames on the output
// thread.
//
// State word (changed only by interlocked operations): 0 idle; 1 prepared by the worker and
// waiting for the engine (TryClaim); 2 playing in an engine channel (Activate); 3 released by
// the worker (Retire, RetireNow), after which the engine drops the channel and resets it to 0
// (TryReset).
//
// Rate conversion places every output at its exact sub-sample place: output frame o of the
// decoded stream sounds the file at o x step, and sample t of a resampled segment sounds
// source frame source start + step x (t - anchor), both in the resampler's fixed point. A
// resampler started anywhere (CResampler::Start at that place) therefore gives the same bits
// as one that ran there from earlier, and the streaming states are only a saving: the decode
// side continues from one block into the next when the worker decodes consecutive blocks, and
// the tempo side keeps one state for each of the last few segments it rendered (kTempoStreams;
// overlapping segments crossfade), continued from one render block into the next while the
// segment plays on. A jump, or a segment whose state was given to another, starts afresh at
// its exact place.
//
// Threads: Open, Close and Prefetch run on the look-ahead worker (Open also on the UI thread
// when the manager prepares at once); ReadFrames and RenderResampled run on the output thread
// and allocate nothing, lock only the bank (which the worker never holds while decoding) and
// never touch the file. The bank's lock serialises both sides.
#pragma once

#include "CCVString.h"
#include "CMemBuffer.h"
#include "CPcmBank.h"
#include "CPcmFmtConverter.h"
#include "CResampler.h"
#include "CSingleThreadToken.h"
#include "CSmartPtrTarget.h"
#include "WaveFormat.h"
#include "WinTypes.h"

#include <atomic>

class CEfxChain;
class CMixEvent;
class IPcmReader;

enum : LONG {
    MIXSOURCE_IDLE = 0,
    MIXSOURCE_PREPARED = 1,
    MIXSOURCE_PLAYING = 2,
    MIXSOURCE_RELEASED = 3,
};

class CMixEngineSource : public CSmartPtrTarget {
public:
    // Frames the decode side converts per bank block.
    static constexpr int kBlockFrames = int(CPcmBank::kBlockBytes / 8);
    // Stream formats accepted from a reader (header fields are outside data).
    static constexpr WORD kMaxChannels = 8;
    static constexpr WORD kMaxBlockAlign = 64;
    static constexpr DWORD kMinRate = 1000;
    static constexpr DWORD kMaxRate = 768000;

    CMixEngineSource();
    ~CMixEngineSource() override;

    // Stores the paths and the track id and sets the reopen flag (the file is opened anew at
    // the next prefetch).
    void SetFile(const CCVString& path, int trackId, const CCVString& analysisPath);
    int GetTrackId() const { return m_trackId; }

    // Opens the reader and prepares the conversion to format (the engine format). E_FAIL when
    // the reopen flag is clear or the file cannot be used (missing file, unknown extension,
    // reader failure, no length, a format that is neither PCM nor IEEE float or beyond the
    // accepted range: the reopen flag is then cleared for format faults); S_FALSE when open.
    HRESULT Open(const WAVEFORMATEX& format);
    // Closes and releases the reader and frees the buffers; open flag 0.
    void Close();
    BOOL IsOpen() const { return m_open; }

    // Opens the source if needed, then makes every bank block covering source frames
    // [first, last] present with the expiry (engine time): present blocks only get the new
    // expiry, missing ones are decoded. S_OK; E_FAIL when the source cannot be opened.
    HRESULT Prefetch(const WAVEFORMATEX& format, LONGLONG first, LONGLONG last, LONGLONG expiry);

    // Output thread. Reads min(frames, available) stereo float frames from source frame first
    // into buffer (missing blocks and frames before 0 read as zeros). Returns the frames read.
    int ReadFrames(float* buffer, int frames, LONGLONG first, int available);

    // Makes the tempo streams (their resampler buffers) once, for a source that plays segments
    // whose ratio is not 1; the look-ahead worker calls it before such a segment is prepared
    // (sources of tracks at their own speed never map them). S_OK; E_OUTOFMEMORY. Not for the
    // output thread.
    HRESULT PrepareTempo();

    // Output thread. Renders frames output frames of segment event ev (ratio not 1) starting
    // at engine sample t0 into out (stereo), resampled to the engine rate, using work (stereo,
    // workFrames frames) for the source frames and scratch (stereo, workFrames) for the
    // resampler's output. Continues ev's tempo stream when t0 continues its last call;
    // otherwise starts one at the exact place. workFrames must hold what a ratio of 4 needs for
    // frames outputs (kMinWorkFrames for 256). Returns the frames written (frames; 0, with out
    // silent, before PrepareTempo).
    int RenderResampled(const CMixEvent& ev, LONGLONG t0, int frames, float* out, float* work, float* scratch,
                        int workFrames);
    static constexpr int kMinWorkFrames = 2048;
    // Segments whose resampler states are kept at once (a crossfade plays two; re-triggered
    // slices may overlap a few more).
    static constexpr int kTempoStreams = 4;
    // Block decodes that failed since the source was opened (the block reads as silence).
    LONGLONG GetDecodeFailures() const { return m_decodeFailures; }

    // State word operations (interlocked).
    LONG TryClaim();  // 0 -> 1; 0 when claimed, 1 when the state was not 0
    // TryClaim, or else 3 -> 2 (a source retired while its channel still plays is taken back):
    // 0 when claimed from idle (it needs a channel), 1 otherwise.
    LONG TryClaimOrRevive();
    void Activate();  // -> 2
    void Retire();    // only 2 -> 3, then the bank is emptied
    void RetireNow(); // empties the bank, then -> 3
    LONG TryReset();  // only 3 -> 0; 0 when it was 3, else 1
    LONG GetState() const { return m_state.load(); }

    // Blocks whose expiry is before time (engine time) are released.
    void ReleaseExpired(LONGLONG time) { m_bank.ReleaseExpired(time); }
    CPcmBank& GetBank() { return m_bank; }
    // Bytes of the decoded stream (0 before the first open).
    LONGLONG GetStreamBytes() const { return m_streamBytes; }

    // The track's effect chain (held, counted); NULL detaches. Waits for a render-side call
    // through the old chain to end and releases the old chain outside the lock, so the render
    // thread never makes the last release of a chain it is using.
    void SetEfxChain(CEfxChain* chain);
    // Output thread: the chain over a block (nothing without chain, or while SetEfxChain is
    // exchanging it: the render side only tries the lock).
    void ProcessEffects(float* block, int frames, int discontinuity, float tempoBpm, double musicalPosition);
    void SetEffectParameter(int instance, int index, float value);

    CMixEngineSource(const CMixEngineSource&) = delete;
    CMixEngineSource& operator=(const CMixEngineSource&) = delete;

private:
    [[nodiscard]] HRESULT OpenReader();
    [[nodiscard]] HRESULT DecodeBlock(LONGLONG block, LONGLONG expiry);
    [[nodiscard]] HRESULT ReadInput(LONGLONG firstFrame, int frames, void* into = nullptr);
    void ResetDecodeStream();

    int m_trackId = -1;
    CCVString m_path;
    CCVString m_analysisPath;
    BOOL m_open = FALSE;
    std::atomic<LONG> m_state{MIXSOURCE_IDLE};
    CPcmBank m_bank;
    CPcmFmtConverter m_decodeConverter; // file format -> float stereo at the file's rate
    IPcmReader* m_pReader = nullptr;
    CMemBuffer m_readBuffer;
    CMemBuffer m_convertBuffer;
    CEfxChain* m_pEfxChain = nullptr;
    CSingleThreadToken m_efxToken; // guards m_pEfxChain between the UI and the render side
    BOOL m_reopen = FALSE;

    // Decode side (worker).
    WAVEFORMATEX m_inputFormat{};
    BOOL m_inputIsEngineFormat = FALSE; // the reader gives the engine format: no conversion
    LONGLONG m_inputBytes = 0;
    LONGLONG m_streamBytes = 0;
    int m_maxInputFrames = 0;
    CResampler m_decodeResampler[2];
    LONGLONG m_decodeNextBlock = -1; // block the decode stream continues into; -1: none
    LONGLONG m_decodeNextInput = 0;  // input frame the decode stream reads next
    BOOL m_decodeResamplersReady = FALSE;

    LONGLONG m_decodeFailures = 0;

    // Tempo side (output thread).
    struct TEMPO_STREAM {
        CResampler resampler[2];
        ULONGLONG eventSerial = 0; // the segment it follows; 0: none
        LONGLONG nextSample = 0;   // the engine sample it renders next
        LONGLONG nextInput = 0;    // the source frame it reads next
        ULONGLONG lastUse = 0;
    };
    TEMPO_STREAM* TempoStreamFor(const CMixEvent& ev, LONGLONG t0);
    TEMPO_STREAM m_tempo[kTempoStreams];
    std::atomic<BOOL> m_tempoReady{FALSE};
    ULONGLONG m_tempoUses = 0;
};

// The engine manager's record of one track: its source, whether the current play list uses it,
// its mix range (samples) and its two paths. Dropping the record retires the source.
class CMixTrack : public CSmartPtrTarget {
public:
    CMixTrack();
    ~CMixTrack() override;

    void SetFile(const CCVString& path, int trackId, const CCVString& analysisPath);
    // *out = the source (an added reference); E_FAIL without one.
    HRESULT GetSource(CSmartPtr<CMixEngineSource>* out) const;
    CMixEngineSource* Source() const { return m_source.Get(); }
    void SetEfxChain(CEfxChain* chain);
    // TRUE when either path differs (case-sensitive).
    BOOL IsDifferentFile(const CCVString& path, const CCVString& analysisPath) const;

    BOOL m_inUse = FALSE;
    LONGLONG m_mixStart = 0;
    LONGLONG m_mixEnd = 0;

private:
    CSmartPtr<CMixEngineSource> m_source;
    CCVString m_path;
    CCVString m_analysisPath;
};
