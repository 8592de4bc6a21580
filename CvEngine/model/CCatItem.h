// The library item of one music file, as far as the mix model uses it: its catalog id, path,
// content id, length and sample rate and its tempo. The music library completes the item
// (text fields, tags, thumbnails, database row, ICatDisplayItem); the accessors here keep
// their names and meaning there.
//
// Reference counted (count 1 at creation). Not locked here; the library's item guards its
// fields with its own lock.
#pragma once

#include "CCVString.h"
#include "CMusicFileId.h"
#include "CUnknownStandAlone.h"
#include "WinTypes.h"

class CCatItem : public CUnknownStandAlone {
public:
    // Catalog id -1, the path, length 0 at sample rate 1 (a length is never divided by 0),
    // no content id, BPM 0 (unknown).
    explicit CCatItem(const CCVString& path) : m_path(path) {}
    ~CCatItem() override = default;

    LONG GetCatalogId() const { return m_catalogId; }
    void SetCatalogId(LONG id) { m_catalogId = id; }
    // *out = a copy of the path.
    void GetFileName(CCVString* out) const
    {
        if (out != nullptr)
            *out = m_path;
    }
    // 1 when the BPM is known (not 0), else 0 with *bpm = 0.
    int GetBpm(float* bpm) const
    {
        if (bpm == nullptr)
            return 0;
        *bpm = m_bpm;
        return m_bpm != 0.0f ? 1 : 0;
    }
    void SetBpm(float bpm) { m_bpm = bpm; }
    // Copies the content id; returns 1 (0 for a NULL out).
    int GetMusicFileIdValue(CMusicFileId* out) const
    {
        if (out == nullptr)
            return 0;
        *out = m_fileId;
        return 1;
    }
    void SetMusicFileId(const CMusicFileId& id) { m_fileId = id; }
    // Length in sample frames and the sample rate in Hz.
    ULONGLONG GetSampleCount() const { return m_sampleCount; }
    UINT GetSampleRate() const { return m_sampleRate; }
    void SetFormat(ULONGLONG sampleCount, UINT sampleRate)
    {
        m_sampleCount = sampleCount;
        m_sampleRate = sampleRate;
    }

private:
    LONG m_catalogId = -1;
    CCVString m_path;
    ULONGLONG m_sampleCount = 0;
    UINT m_sampleRate = 1;
    CMusicFileId m_fileId;
    float m_bpm = 0.0f;
};
