#include "CPfFilterBank.h"

#include <cmath>
#include <numbers>

CPfFilterBank::CPfFilterBank() = default;

CPfFilterBank::~CPfFilterBank() = default;

void CPfFilterBank::Init(UINT rate)
{
    m_period = 1.0 / static_cast<double>(rate != 0 ? rate : 1);
    Free();
}

HRESULT CPfFilterBank::AddSection(int type, float frequencyHz, float damping, float gainDb)
{
    if (m_count >= kMaxSections)
        return E_FAIL;
    Section& s = m_sections[m_count++];
    s = Section();
    s.type = type;
    s.frequency = frequencyHz;
    s.damping = damping;
    s.gainDb = gainDb;
    m_designed = FALSE;
    return S_OK;
}

BOOL CPfFilterBank::Design()
{
    bool ok = true;
    for (int k = 0; k < m_count; ++k) {
        Section& s = m_sections[k];
        s.w1 = s.w2 = 0.0;
        if (s.type != kLowPass) {
            ok = false;
            continue;
        }
        const double w = std::tan(std::numbers::pi * s.frequency * m_period);
        const double w2 = w * w;
        const double dw = static_cast<double>(s.damping) * w;
        const double a0 = 1.0 + dw + w2;
        s.b0 = w2 / a0;
        s.b1 = 2.0 * w2 / a0;
        s.b2 = w2 / a0;
        s.a1 = (2.0 * w2 - 2.0) / a0;
        s.a2 = (1.0 - dw + w2) / a0;
        if (!(std::fabs(s.a1) <= 2.0 && std::fabs(s.a2) <= 2.0))
            ok = false;
    }
    m_designed = ok ? TRUE : FALSE;
    m_error = ok ? S_OK : E_FAIL;
    return m_designed;
}

namespace {

// One direct form II step; the output is rounded to float, as the block holds it between
// sections.
struct SectionState {
    double b0, b1, b2, a1, a2, w1, w2;

    float Step(float x)
    {
        const double w = static_cast<double>(x) - a1 * w1 - a2 * w2;
        const float y = static_cast<float>(b0 * w + b1 * w1 + b2 * w2);
        w2 = w1;
        w1 = w;
        return y;
    }
};

} // namespace

void CPfFilterBank::Process(float* block, int n)
{
    if (block == nullptr)
        return;
    auto load = [](const Section& s) { return SectionState{s.b0, s.b1, s.b2, s.a1, s.a2, s.w1, s.w2}; };
    auto store = [](const SectionState& t, Section& s) {
        s.w1 = t.w1;
        s.w2 = t.w2;
    };
    // Each section sees the same float sequence whether the block runs through the sections one
    // after the other or three at a time sample by sample; the latter lets the three recursions
    // overlap instead of waiting on one another.
    int k = 0;
    for (; k + 3 <= m_count; k += 3) {
        SectionState s0 = load(m_sections[k]);
        SectionState s1 = load(m_sections[k + 1]);
        SectionState s2 = load(m_sections[k + 2]);
        for (int i = 0; i < n; ++i)
            block[i] = s2.Step(s1.Step(s0.Step(block[i])));
        store(s0, m_sections[k]);
        store(s1, m_sections[k + 1]);
        store(s2, m_sections[k + 2]);
    }
    for (; k < m_count; ++k) {
        SectionState s = load(m_sections[k]);
        for (int i = 0; i < n; ++i)
            block[i] = s.Step(block[i]);
        store(s, m_sections[k]);
    }
}

void CPfFilterBank::ClearState()
{
    for (int k = 0; k < m_count; ++k)
        m_sections[k].w1 = m_sections[k].w2 = 0.0;
}

void CPfFilterBank::Free()
{
    m_count = 0;
    m_designed = FALSE;
    m_error = S_OK;
}
