// One take of the recorder: a capture thread that reads the input, writes the take's wave file
// while the write flag is set (CWaveProcessWriter) and meters every block (CLevelMeter), in
// the capture format: PCM, 2 channels, 44100 Hz, 16 bits.
//
// States: made -> file set (SetFileName opened the writer) -> started (Start: the capture runs
// and is metered, nothing written) -> writing <-> not writing (StartWriting / StopWriting) ->
// stopped (Stop: thread ended, the take's finishing pass run, file closed).
//
// A write that fails (a full disk) ends writing at once: the capture thread clears the write
// flag and keeps the failure, which StartWriting and GetWriteResult then return; metering goes
// on, and what was written stays in the file, which Stop closes with a correct header.
//
// "Maximize Volume" needs the take's peak: the capture thread measures the largest sample
// magnitude of every block it writes, and Stop hands the finishing pass the gain that brings it
// to CWaveProcessWriter::kMaximizeTargetDb, and the gate's fixed threshold
// CWaveProcessWriter::kNoiseGateThresholdDb.
//
// Threads: the UI thread makes, starts, stops the take and sets the flags; the capture thread
// alone reads the capture buffer, writes the file, measures the peak and feeds the meter; its
// loop allocates nothing and takes no lock (the meter's readers take the meter's own lock; the
// PulseAudio client library manages its own memory blocks while it dispatches). The
// capture thread holds a reference to the object while it runs and counts itself in the
// engine's live count (CCVThread counts every thread it starts).
#pragma once

#include <atomic>
#include <vector>

#include "CCVString.h"
#include "CCVThread.h"
#include "CLevelMeter.h"
#include "CPcmFmtConverter.h"
#include "CUnknownStandAlone.h"
#include "CWaveProcessWriter.h"
#include "WaveFormat.h"

class CRecordInput : public IUnknown, public CUnknownStandAlone {
public:
    // The capture ring: one second of the capture format.
    static constexpr DWORD kCaptureBufferBytes = 176400;
    // The float buffer the meter reads: one second of float stereo.
    static constexpr DWORD kFloatBufferBytes = 352800;
    // How long Stop waits for the capture thread.
    static constexpr DWORD kStopWaitMs = 10000;

    CRecordInput();
    ~CRecordInput() override;

    DECLARE_CV_STANDALONE_IUNKNOWN

    // The base answers E_FAIL for these three and does nothing in Run.
    virtual HRESULT StartWriting();
    virtual HRESULT StopWriting();
    virtual HRESULT Start();
    // Ends the capture (in derived classes), then finishes the take: the finishing options
    // from the flags and the measured peak, and CWaveWriter::Close. Close's result: S_OK, S_FALSE
    // when no file was open, or the failure of the header or the finishing pass (the take then
    // stays as recorded).
    virtual HRESULT Stop();
    virtual void Run();

    // Opens the take's writer on path with the capture format. S_OK or the writer's failure.
    HRESULT SetFileName(const CCVString& path);
    // The options of "Save": maximize volume and noise filter.
    void SetFinishFlags(BOOL maximize, BOOL noiseFilter);

    // levels = peak left, peak right, hold left, hold right in dB (CLevelMeter::GetLevels).
    HRESULT GetLevels(float* levels, BOOL measure);
    // Seconds written (CWaveWriter::GetSeconds).
    HRESULT GetSeconds(int* seconds) const;
    BOOL IsWriting() const { return m_write.load(std::memory_order_acquire); }
    // S_OK, or the failure that ended writing.
    HRESULT GetWriteResult() const { return m_writeResult.load(std::memory_order_acquire); }
    // Largest sample magnitude written so far (float scale, full scale 1.0).
    float GetPeak() const { return m_peak.load(std::memory_order_acquire); }
    const WAVEFORMATEX& GetCaptureFormat() const { return m_captureFormat; }
    ULONGLONG GetBytesWritten() const { return m_writer.GetBytesWritten(); }
    // TRUE once Stop has finished the take (the file is closed).
    BOOL IsFinished() const { return m_finished; }

protected:
    // For StartWriting / StopWriting of derived classes: the write flag. Setting it fails with
    // the earlier write failure, or E_FAIL when the file is not open.
    HRESULT SetWriting(BOOL writing);
    // Starts Run on the capture thread (which holds a reference). S_OK or E_FAIL.
    HRESULT StartThread();
    // TRUE when the thread has ended within ms (or never started).
    BOOL WaitThread(DWORD ms);
    // Capture thread: one region of captured bytes (whole frames of the capture format): written
    // when the write flag is set, then converted and metered.
    void ProcessCaptured(const BYTE* region, DWORD bytes);

    WAVEFORMATEX m_captureFormat{};
    DWORD m_bufferBytes = kCaptureBufferBytes;
    std::atomic<int> m_stopFlag{0};

private:
    static unsigned ThreadProc(void* context);
    void MeasurePeak(const float* samples, size_t count);

    CCVThread m_thread;
    CWaveProcessWriter m_writer;
    CLevelMeter m_meter;
    CPcmFmtConverter m_converter;
    std::vector<float> m_floatBuffer;
    std::atomic<int> m_write{0};
    std::atomic<int> m_maximize{0};
    std::atomic<int> m_noiseFilter{0};
    std::atomic<HRESULT> m_writeResult{S_OK};
    std::atomic<float> m_peak{0.0f};
    BOOL m_threadStarted = FALSE;
    BOOL m_finished = FALSE;
};
