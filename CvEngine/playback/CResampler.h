// One channel's sample-rate converter: 2x interpolation of the input by a linear-phase filter
// chosen for the conversion step, then 24-tap polyphase interpolation (128 phases per 2x step,
// linearly interpolated between neighbouring phases) at the output positions.
//
// Ratio: output rate / input rate (x). The input step per output frame is d = 1 / x, clamped to
// the range given to Init. A step of exactly 1 is a bypass: the input is copied unchanged.
//
// State: the last 128 input frames (history), the 2x samples not yet consumed and the phase (a
// 24-bit fraction of a 2x step). They carry over between calls, so a stream cut into blocks of
// any size gives the same output as one call with the whole stream. Flush (or a bypass, or
// Reset) drops them: the next call starts without history.
//
// Timing: after a start without history, output frame m is the input at frame 69.5 + m d (the
// 2x window is centred 64 input frames into the first 129, and the polyphase window 11 2x
// samples into its 24). The resampler takes in GetLatency() = 152 input frames before its first
// output. Start places the first output at any fraction of a frame later; the phase of every
// output is then a whole-number function of its place, so a stream started anywhere continues
// bit for bit as one that ran from further back.
//
// Threads and memory: Init allocates and is for the owner's setup. Process, Reset and the
// getters allocate nothing, lock nothing and may run on the audio thread. One thread at a time.
#pragma once

#include "CMemBuffer.h"
#include "CSmartPtrTarget.h"
#include "WinTypes.h"

class CResampler : public CSmartPtrTarget {
public:
    static constexpr int kOutputCapacity = 8192; // floats of the internal output buffer
    static constexpr int kHistoryLength = 128;
    static constexpr int kPolyphaseTaps = 24;
    // The step range Init accepts.
    static constexpr double kSmallestStep = 1.0 / 64.0;
    static constexpr double kLargestStep = 8.0;

    CResampler();
    ~CResampler() override;

    // Sets the step range and allocates the buffers for the largest step: 2x buffer
    // 26 + 16384 x maxRatio floats, input buffer half that + 127, output buffer 8192. TRUE when all
    // three exist. FALSE, with no buffers and the ratios left at 1.0, when an allocation fails or
    // the range is not within [1/64, 8] with minRatio <= maxRatio. Allocates: not for the audio
    // thread. Calling it again starts over.
    BOOL Init(double minRatio, double maxRatio);

    // History length + polyphase taps: 152 frames.
    int GetLatency() const { return m_historyLength + m_polyphaseTaps; }

    // Converts frames input frames (one channel, inputStride floats apart) and writes at most
    // capacity output frames, outputStride floats apart. Returns the output frames written.
    // All input is taken in as long as the internal buffers have room (they hold at least
    // 8192 x maxRatio input frames beyond what the output capacity takes); GetLastInputFrames
    // says how many were taken. A caller that wants exactly n output frames passes
    // GetInputFramesNeeded(ratio, n) input frames and capacity n. With flush the state is dropped
    // after the call. Returns 0 (taking nothing) before a successful Init, for a ratio that is not
    // positive, for NULL output or a capacity or stride below 1; NULL input counts as no input.
    int Process(double ratio, const float* input, int frames, int inputStride, BOOL flush, float* output,
                int capacity, int outputStride);

    // The input frames the next Process call needs to give exactly outputFrames frames at ratio
    // (0 when the buffered input already covers them).
    int GetInputFramesNeeded(double ratio, int outputFrames) const;
    // Input frames the last Process call took in.
    int GetLastInputFrames() const { return m_lastInputFrames; }
    // Drops history, buffered 2x samples and phase, as a flush does.
    void Reset();
    // Reset, then the first output is placed phase / 2^25 input frames later than after a plain
    // Reset: output m sounds the input at frame 69.5 + (phase + m x step) / 2^25, with step =
    // FixedStep(StepForRatio(ratio)) of the ratio the stream runs at. phase must lie in
    // [0, 2^25) (it is clamped there). With StartPlace a stream can start at any exact
    // sub-sample place and give the same bits as one that ran there from earlier.
    void Start(INT64 phase);

    // The step Process takes for a ratio: 1 / ratio clamped to the Init range.
    double StepForRatio(double ratio) const { return StepFor(ratio); }
    // A step in the fixed point of the phase: 2^-25 input frames (2^-24 of a 2x sample).
    static INT64 FixedStep(double stepFrames) { return INT64(stepFrames * double(INT64(1) << 25)); }
    // For a stream whose first output must sound input frame x / 2^25 (x in the fixed point
    // above): the first input frame to feed after Start and the phase to start with.
    static void StartPlace(INT64 x, INT64* firstInput, INT64* phase);

    double GetMinRatio() const { return m_minRatio; }
    double GetMaxRatio() const { return m_maxRatio; }

    CResampler(const CResampler&) = delete;
    CResampler& operator=(const CResampler&) = delete;

private:
    [[nodiscard]] double StepFor(double ratio) const;
    int Bypass(const float* input, int frames, int inputStride, float* output, int capacity, int outputStride);
    int Resample(double step, const float* input, int frames, int inputStride, float* output, int capacity,
                 int outputStride);
    [[nodiscard]] int OutputsAvailable(INT64 step) const;
    int Interpolate(int count, INT64 step);
    void FreeBuffers();

    double m_maxRatio = 1.0;
    double m_minRatio = 1.0;
    CMemBuffer m_inputBuffer;
    CMemBuffer m_2xBuffer;
    CMemBuffer m_outputBuffer;
    int m_outputCapacity = kOutputCapacity;
    int m_2xCapacity = 0;
    int m_inputCapacity = 0;
    int m_inputFill = 0;
    int m_historyLength = kHistoryLength;
    int m_2xFill = 0;
    int m_polyphaseTaps = kPolyphaseTaps;
    INT64 m_phase = 0; // 24-bit fraction of a 2x step (up to two steps before the first output)

    int m_lastInputFrames = 0;
};
