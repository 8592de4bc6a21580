// A library item for the model's tests: the values a track reads, set directly.
#pragma once

#include "CUnknownStandAlone.h"
#include "ICatItemInfo.h"

// Answers the catalogue-item interface from plain fields. Each getter returns what the matching
// setter or the constructor stored last, so a test fills the item before it passes it to a track.
class CTestCatItem final : public ICatItemInfo, public CUnknownStandAlone {
public:
    explicit CTestCatItem(const CCVString& path) : m_path(path) {}

    LONG GetCatalogId() const override { return m_catalogId; }
    void GetFileName(CCVString* out) const override
    {
        if (out != nullptr)
            *out = m_path;
    }
    int GetBpm(float* bpm) const override
    {
        if (bpm == nullptr)
            return 0;
        *bpm = m_bpm;
        // A BPM of 0 is still written to the caller, but the result 0 marks it as unknown.
        return m_bpm != 0.0f ? 1 : 0;
    }
    int GetMusicFileIdValue(CMusicFileId* out) const override
    {
        if (out == nullptr)
            return 0;
        *out = m_fileId;
        return 1;
    }
    ULONGLONG GetSampleCount() const override { return m_sampleCount; }
    UINT GetSampleRate() const override { return m_sampleRate; }

    void SetCatalogId(LONG id) { m_catalogId = id; }
    void SetBpm(float bpm) { m_bpm = bpm; }
    void SetMusicFileId(const CMusicFileId& id) { m_fileId = id; }
    void SetFormat(ULONGLONG sampleCount, UINT sampleRate)
    {
        m_sampleCount = sampleCount;
        m_sampleRate = sampleRate;
    }

private:
    LONG m_catalogId = -1;
    CCVString m_path;
    ULONGLONG m_sampleCount = 0;
    // With 1 instead of 0, a division by the rate stays defined even when SetFormat was not
    // called.
    UINT m_sampleRate = 1;
    CMusicFileId m_fileId;
    float m_bpm = 0.0f;
};
