/*
 * Turns the answer of a PulseAudio source query into the recorder's device list and finds entries
 * by index, id or GUID. Enumerate empties the list, queries the server, then sends the default
 * entry and each source through Add, which hands out the ids and settles the default GUID. Lookups
 * return plain pointers to objects the list holds by smart pointer, so callers take over no
 * reference.
 */
#include "CRecorderDSound.h"

#include <string_view>

#include "PulseSources.h"
#include "Utf.h"

namespace {

CCVString FromUtf8(const std::string& text)
{
    return CCVString(std::u16string_view(Utf8ToUtf16(text)));
}

} // namespace

CRecorderDSound::CRecorderDSound() = default;
CRecorderDSound::~CRecorderDSound() = default;

HRESULT CRecorderDSound::Enumerate()
{
    // The reset comes before the query, so a failed query leaves an empty list and ids that start
    // again at 1.
    m_devices = {};
    m_nextId = 1;
    m_defaultGuid = GUID_NULL;
    std::vector<PULSE_SOURCE> sources;
    std::string defaultName;
    if (FAILED(PulseListSources(&sources, &defaultName)))
        return E_FAIL;
    CRecorderDSoundDevice* primary = Add(u"Default Recording Device", GUID_NULL);
    // The default entry records from the server's default source, so it uses that card's lines.
    if (!sources.empty() && sources.front().name == defaultName)
        primary->m_cardName = FromUtf8(sources.front().cardName);
    for (const PULSE_SOURCE& s : sources) {
        CRecorderDSoundDevice* device = Add(FromUtf8(s.description), s.id);
        device->m_cardName = FromUtf8(s.cardName);
    }
    return S_OK;
}

CRecorderDSoundDevice* CRecorderDSound::Add(const CCVString& description, const GUID& guid)
{
    CSmartPtr<CRecorderDSoundDevice> device(new CRecorderDSoundDevice(m_nextId++, description, guid));
    // The default entry carries GUID_NULL and never matches; the first real source wins and later
    // ones leave it alone.
    if (m_defaultGuid == GUID_NULL && guid != GUID_NULL)
        m_defaultGuid = guid;
    m_devices.Add(device);
    return device.Get();
}

CRecorderDSoundDevice* CRecorderDSound::GetAt(LONG index) const
{
    return index >= 0 && index < m_devices.GetCount() ? m_devices[index].Get() : nullptr;
}

CRecorderDSoundDevice* CRecorderDSound::FindById(int id) const
{
    for (LONG i = 0; i < m_devices.GetCount(); ++i) {
        if (m_devices[i]->m_id == id)
            return m_devices[i].Get();
    }
    return nullptr;
}

CRecorderDSoundDevice* CRecorderDSound::FindByGuid(const GUID& guid) const
{
    for (LONG i = 0; i < m_devices.GetCount(); ++i) {
        if (m_devices[i]->m_guid == guid)
            return m_devices[i].Get();
    }
    return nullptr;
}
