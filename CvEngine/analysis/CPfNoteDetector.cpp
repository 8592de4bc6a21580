#include "CPfNoteDetector.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "CPfPcmThumbnail.h"
#include "IPcmReader.h"
#include "ProfileProgressContext.h"
#include "TimeConversion.h"

namespace {

constexpr float kLowPassHz = 120.0f;
constexpr float kLowPassDamping = 1.25f;
constexpr int kLowPassSections = 3;
// The window is tested once it holds this many samples (0xF000 with 256-sample blocks).
constexpr int kTestThreshold = 0xEFFF;
// Peaks are searched every 8 samples; crossings quieter than this are not tested.
constexpr int kPeakStride = 8;
// Each start is compared with the samples one to four periods later.
constexpr int kRepeats = 4;
// Rejection pre-pass: starts this far apart catch most mismatches before the full pass.
constexpr int kPrepassStride = 8;
// Candidate index steps from a note down to the periods two and three times as long.
constexpr int kOctave = 12;
constexpr int kOctaveAndFifth = 19;

} // namespace

CPfNoteDetector::CPfNoteDetector(IPcmReader* reader, const AnalysisCancelFlag* cancel,
                                 CPfPcmThumbnail* bassEnvelope)
    : m_bassEnvelope(bassEnvelope), m_cancel(cancel)
{
    AllocateLevelThumbnail(reader, bassEnvelope);
    m_filter.Init(m_sampleRate);
    for (int k = 0; k < kLowPassSections; ++k)
        m_filter.AddSection(CPfFilterBank::kLowPass, kLowPassHz, kLowPassDamping, 0.0f);
    m_filter.Design();
    m_window = reinterpret_cast<float*>(m_windowBlob.Allocate(kWindowSamples * sizeof(float)));
    // Period of semitone i: T(i) = 1 / (55 * 2^((i - 9) / 12)) s, A1 = 55 Hz at index 9.
    for (int i = 0; i < kCandidates; ++i) {
        const double seconds = 1.0 / (55.0 * std::pow(2.0, (i - 9) / 12.0));
        m_periods.Add(static_cast<LONG>(static_cast<double>(m_sampleRate) * seconds));
    }
    m_ready = m_window != nullptr ? TRUE : FALSE;
}

CPfNoteDetector::~CPfNoteDetector() = default;

void CPfNoteDetector::AllocateLevelThumbnail(IPcmReader* reader, CPfPcmThumbnail* envelope)
{
    if (reader == nullptr || envelope == nullptr)
        return;
    INT64 frames = 0;
    DWORD rate = 0;
    // A reader that does not know its rate reports 1 with a failure; that is no rate either.
    if (FAILED(reader->GetLengthFrames(&frames)) || FAILED(reader->GetSampleRate(&rate)) || rate == 0)
        return;
    const __int128 scaled = static_cast<__int128>(frames) * kSampleRate / rate;
    const INT64 analysisFrames =
        static_cast<INT64>(std::clamp<__int128>(scaled, 0, static_cast<__int128>(INT64(0x7FFFFFFFFFFFFFFF))));
    envelope->Allocate(kSampleRate, analysisFrames, kEnvelopeBlock);
}

LONG CPfNoteDetector::GetPeriod(int index) const
{
    if (index < 0 || index >= m_periods.GetCount())
        return 0;
    return m_periods[index];
}

HRESULT CPfNoteDetector::AddSamples(int n, const float* block)
{
    if (!m_ready)
        return E_FAIL;
    if (n <= 0)
        return S_OK;
    if (block == nullptr)
        return E_INVALIDARG;
    if (m_filled + n < kWindowSamples) {
        std::memcpy(m_window + m_filled, block, static_cast<size_t>(n) * sizeof(float));
        m_filter.Process(m_window + m_filled, n);
        m_filled += n;
    }
    if (m_filled > kTestThreshold) {
        DetectPeriods(kHopSamples, m_filled, m_window, m_start, &m_notes);
        UpdateLevelThumbnail(m_window, kHopSamples, m_start, m_bassEnvelope);
        std::memmove(m_window, m_window + kHopSamples,
                     static_cast<size_t>(m_filled - kHopSamples) * sizeof(float));
        m_filled -= kHopSamples;
        m_start += kHopSamples;
    }
    return S_OK;
}

HRESULT CPfNoteDetector::Finish(const PROFILE_PROGRESS_CONTEXT* context)
{
    if (!m_ready)
        return E_FAIL;
    if (ProfileStopRequested(context))
        return S_FALSE;
    DetectPeriods(m_filled, m_filled, m_window, m_start, &m_notes);
    UpdateLevelThumbnail(m_window, m_filled, m_start, m_bassEnvelope);
    m_notes.Prune();
    return S_OK;
}

bool CPfNoteDetector::MatchPeriod(const float* window, int i, int last, int e, float tolerance,
                                  double* sum, int* count) const
{
    const int end = last < i + e ? last : i + e;
    // Mismatches show up within a fraction of a period; a sparse pass finds most of them before
    // the full pass, which alone decides and sums in order.
    for (int l = i; l <= end; l += kPrepassStride) {
        const int limit = last < l + kRepeats * e ? last : l + kRepeats * e;
        const float base = window[l];
        for (int idx = l + e; idx <= limit; idx += e) {
            const float d = window[idx] - base;
            if (d > tolerance || d < -tolerance)
                return false;
        }
    }
    double s = 0.0;
    int c = 0;
    for (int l = i; l <= end; ++l) {
        const int limit = last < l + kRepeats * e ? last : l + kRepeats * e;
        const float base = window[l];
        for (int idx = l + e; idx <= limit; idx += e) {
            const float d = window[idx] - base;
            if (d > tolerance || d < -tolerance)
                return false;
            s += d;
            ++c;
        }
    }
    *sum = s;
    *count = c;
    return true;
}

void CPfNoteDetector::DetectPeriods(int n, int available, const float* window, INT64 start,
                                    CPfNoteMap* map) const
{
    if (window == nullptr || map == nullptr || n <= 1 || available <= 0)
        return;
    const int last = available - 1;
    const int longest = m_periods.GetCount() > 0 ? m_periods[0] : 0;
    const int crossings = std::min(n, available);
    for (int i = 1; i < crossings; ++i) {
        if (!(window[i - 1] < 0.0f && 0.0f <= window[i]))
            continue;
        if (AnalysisIsCancelled(m_cancel))
            return;
        float peak = 0.0f;
        const int peakEnd = std::min(last, i + longest);
        for (int k = i; k < peakEnd; k += kPeakStride)
            if (window[k] > peak)
                peak = window[k];
        if (peak < kMinimumPeak)
            continue;
        const float tolerance = kTolerance * peak;
        const INT64 time = SamplesToMicroseconds(start + i, m_sampleRate);
        // Shortest period first, so that a candidate two or three periods of a matched shorter
        // one long (an octave, or an octave and a fifth, below it) is known to be only a
        // multiple of that note: it repeats whenever the shorter one does, and it is not added.
        const int candidates = std::min<int>(m_periods.GetCount(), kCandidates);
        bool matched[kCandidates] = {};
        float strengths[kCandidates] = {};
        for (int e = candidates - 1; e >= 0; --e) {
            if ((e + kOctave < candidates && matched[e + kOctave]) ||
                (e + kOctaveAndFifth < candidates && matched[e + kOctaveAndFifth]))
                continue;
            double sum = 0.0;
            int count = 0;
            if (!MatchPeriod(window, i, last, m_periods[e], tolerance, &sum, &count) || count == 0)
                continue;
            matched[e] = true;
            strengths[e] = static_cast<float>(1.0 - (sum / count) / 65536.0);
        }
        for (int e = 0; e < candidates; ++e)
            if (matched[e] && std::isfinite(strengths[e]))
                map->Add(static_cast<WORD>(e), time, strengths[e]);
    }
}

void CPfNoteDetector::UpdateLevelThumbnail(const float* window, int n, INT64 start,
                                           CPfPcmThumbnail* envelope)
{
    if (window == nullptr || envelope == nullptr)
        return;
    for (int o = 0; o + kEnvelopeBlock <= n; o += kEnvelopeBlock) {
        float peak = 0.0f;
        for (int k = o; k < o + kEnvelopeBlock; ++k)
            peak = std::max(peak, std::fabs(window[k]));
        const INT64 value = (start + o) / kEnvelopeBlock;
        if (value <= 0x7FFFFFFF)
            envelope->SetValue(static_cast<int>(value), peak);
    }
}
