/*
 * Keeps an ordered list of effect instances and answers calls from that list, with no effect code
 * run. An instance's blob and flags enter through ReadRecord, in AddInstance or LoadSettings, rest
 * in its list entry and leave through WriteRecord in SaveSettings. Callers name an instance by its
 * number, while its position in the list gives the chain order. An index from FindInstance holds
 * only while m_token stays locked, so each operation looks it up again. Calls into the caller's
 * settings record are made with the lock released.
 */
#include "CEffectHost.h"

#include <new>
#include <utility>

#include "CCVString.h"
#include "IEfxSettings.h"

namespace {

// The record's blob and flags. The blob is copied out only when the record reports one: an
// empty record answers S_FALSE with size 0.
HRESULT ReadRecord(IEfxSettings* settings, std::vector<BYTE>* data, LONG* flags)
{
    DWORD size = 0;
    // With no buffer this call only asks for the size. S_FALSE is a success code, so an empty
    // record passes the FAILED test and goes on to its flags.
    HRESULT hr = settings->GetData(nullptr, &size);
    if (FAILED(hr))
        return hr;
    std::vector<BYTE> blob;
    if (size != 0) {
        try {
            blob.resize(size);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        DWORD copied = size;
        hr = settings->GetData(blob.data(), &copied);
        // S_FALSE from the copying call means that no data came, yet FAILED would let it through,
        // hence the test against S_OK. A size that changed between the two calls also ends as
        // E_FAIL.
        if (hr != S_OK || copied != size)
            return FAILED(hr) ? hr : E_FAIL;
    }
    // The flags go to a local first. Both outputs are assigned after the last read has succeeded,
    // so a failing record leaves the caller's values as they were.
    LONG recordFlags = 0;
    hr = settings->GetFlags(&recordFlags);
    if (FAILED(hr))
        return hr;
    *data = std::move(blob);
    *flags = recordFlags;
    return S_OK;
}

HRESULT WriteRecord(IEfxSettings* settings, const std::vector<BYTE>& data, LONG flags)
{
    // The blob goes first: if a non-empty blob is refused, the flags are not written.
    const HRESULT hr = settings->SetData(data.data(), DWORD(data.size()));
    // Size 0 empties the record's blob and answers E_FAIL by contract: for an empty blob that
    // is exactly the wanted result, so only a failure with data counts.
    if (FAILED(hr) && !data.empty())
        return hr;
    return settings->SetFlags(flags);
}

} // namespace

CEffectHost::CEffectHost() = default;

CEffectHost::~CEffectHost() = default;

HRESULT CEffectHost::InternalQueryInterface(REFIID riid, void** ppv)
{
    // A query for IUnknown and one for IEffectHost both yield the IEffectHost pointer of this
    // object.
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IEffectHost)) {
        *ppv = static_cast<IEffectHost*>(this);
        AddRef();
        return S_OK;
    }
    return CUnknownStandAlone::InternalQueryInterface(riid, ppv);
}

int CEffectHost::FindInstance(int instance) const
{
    // The first match is the only one, since AddInstance refuses a number already in the list.
    for (size_t i = 0; i < m_instances.size(); ++i) {
        if (m_instances[i].instance == instance)
            return int(i);
    }
    return -1;
}

HRESULT CEffectHost::Initialize()
{
    return S_OK;
}

HRESULT CEffectHost::SetPluginFolder(int kind, const WCHAR* folder)
{
    CSingleThreadLock lock(&m_token);
    m_pluginFolderKind = kind;
    // A null folder is stored as the empty string, because a std::u16string cannot be assigned
    // from a null pointer.
    m_pluginFolder = folder ? folder : u"";
    return S_OK;
}

HRESULT CEffectHost::SetFormat(const WAVEFORMATEX* format, int frames)
{
    if (format == nullptr)
        return E_POINTER;
    const bool knownTag = format->wFormatTag == WAVE_FORMAT_PCM || format->wFormatTag == WAVE_FORMAT_IEEE_FLOAT ||
                          format->wFormatTag == WAVE_FORMAT_EXTENSIBLE;
    // The checks come before any assignment, so a refused format leaves the previous format and
    // frame limit in force.
    if (!knownTag || format->nChannels == 0 || format->nSamplesPerSec == 0 || frames <= 0)
        return E_INVALIDARG;
    CSingleThreadLock lock(&m_token);
    m_format = *format;
    m_maxFrames = frames;
    return S_OK;
}

HRESULT CEffectHost::GetPlugin(int, GUID*, CCVString*, CCVString*)
{
    return E_FAIL;
}

HRESULT CEffectHost::AddInstance(const GUID* pluginId, int position, int instance, IEfxSettings* settings, int active)
{
    if (pluginId == nullptr)
        return E_POINTER;
    // The active argument becomes the starting state. Value and flags start at 0 and the blob
    // empty, and the last two stay so when no record is given.
    EFFECT_INSTANCE entry{*pluginId, instance, active, 0, 0, {}};
    // The record is read before the lock: it is the caller's object and may be slow to copy.
    if (settings != nullptr) {
        const HRESULT hr = ReadRecord(settings, &entry.data, &entry.flags);
        // Any failure of the record is reported as E_FAIL here, whereas LoadSettings hands on the
        // record's own code.
        if (FAILED(hr))
            return E_FAIL;
    }
    CSingleThreadLock lock(&m_token);
    // This check shares one lock with the insertion below, so two callers cannot both add the same
    // number.
    if (FindInstance(instance) >= 0)
        return E_FAIL;
    // A position inside the list inserts before the entry there; a negative one, or one at or past
    // the end, appends. With three instances, 0 puts the new one first, while -1, 3 and 99 put it
    // last.
    if (position >= 0 && size_t(position) < m_instances.size())
        m_instances.insert(m_instances.begin() + position, std::move(entry));
    else
        m_instances.push_back(std::move(entry));
    return S_OK;
}

HRESULT CEffectHost::RemoveInstance(int instance)
{
    CSingleThreadLock lock(&m_token);
    const int index = FindInstance(instance);
    if (index < 0)
        return E_FAIL;
    m_instances.erase(m_instances.begin() + index);
    return S_OK;
}

HRESULT CEffectHost::MoveInstance(int instance, int position)
{
    CSingleThreadLock lock(&m_token);
    const int index = FindInstance(instance);
    // Unlike in AddInstance, the position must be an existing index; nothing is clamped to the
    // end.
    if (index < 0 || position < 0 || size_t(position) >= m_instances.size())
        return E_FAIL;
    // The position counts in the list as it stands after the removal. Moving 7 to position 3 in 7,
    // 5, 6, 8 first leaves 5, 6, 8 and then gives 5, 6, 8, 7.
    EFFECT_INSTANCE moved = std::move(m_instances[size_t(index)]);
    m_instances.erase(m_instances.begin() + index);
    m_instances.insert(m_instances.begin() + position, std::move(moved));
    return S_OK;
}

HRESULT CEffectHost::GetValues(int instance, int* state, int* value)
{
    if (state == nullptr || value == nullptr)
        return E_POINTER;
    CSingleThreadLock lock(&m_token);
    const int index = FindInstance(instance);
    if (index < 0)
        return E_FAIL;
    *state = m_instances[size_t(index)].state;
    *value = m_instances[size_t(index)].value;
    return S_OK;
}

HRESULT CEffectHost::SetValues(int, int)
{
    return S_OK;
}

HRESULT CEffectHost::Commit()
{
    // Instance changes take effect as they are made; nothing is pending.
    return S_OK;
}

HRESULT CEffectHost::SaveSettings(int instance, IEfxSettings* settings)
{
    if (settings == nullptr)
        return E_POINTER;
    std::vector<BYTE> data;
    LONG flags = 0;
    {
        // The settings are copied under the lock and written after it is released, so a slow
        // record does not hold up other operations on the chain.
        CSingleThreadLock lock(&m_token);
        const int index = FindInstance(instance);
        if (index < 0)
            return E_FAIL;
        data = m_instances[size_t(index)].data;
        flags = m_instances[size_t(index)].flags;
    }
    return WriteRecord(settings, data, flags);
}

HRESULT CEffectHost::LoadSettings(int instance, IEfxSettings* settings)
{
    if (settings == nullptr)
        return E_POINTER;
    {
        // An unknown instance is refused before the record is read. The lock is then dropped for
        // the reading and taken again for the store.
        CSingleThreadLock lock(&m_token);
        if (FindInstance(instance) < 0)
            return E_FAIL;
    }
    std::vector<BYTE> data;
    LONG flags = 0;
    const HRESULT hr = ReadRecord(settings, &data, &flags);
    if (FAILED(hr))
        return hr;
    CSingleThreadLock lock(&m_token);
    const int index = FindInstance(instance); // it may have gone while the record was read
    if (index < 0)
        return E_FAIL;
    m_instances[size_t(index)].data = std::move(data);
    m_instances[size_t(index)].flags = flags;
    return S_OK;
}

HRESULT CEffectHost::EnumInstances(int position, GUID* pluginId, CCVString* name, int* instance)
{
    CSingleThreadLock lock(&m_token);
    // The failure past the last entry is also what ends a caller's loop over positions 0, 1, 2 and
    // so on.
    if (position < 0 || size_t(position) >= m_instances.size())
        return E_FAIL;
    const EFFECT_INSTANCE& entry = m_instances[size_t(position)];
    if (pluginId)
        *pluginId = entry.pluginId;
    if (name)
        name->Empty(); // the name comes from the plug-in, which is not loaded
    if (instance)
        *instance = entry.instance;
    return S_OK;
}

HRESULT CEffectHost::Process(float* samples, int frames, int, float, double)
{
    if (frames < 0)
        return E_INVALIDARG;
    // A null block is accepted with 0 frames. The sign test comes first, so null with -1 frames
    // gives E_INVALIDARG.
    if (samples == nullptr && frames > 0)
        return E_POINTER;
    // No plug-in runs: the block passes unchanged.
    return S_OK;
}

HRESULT CEffectHost::SetState(int instance, int state)
{
    CSingleThreadLock lock(&m_token);
    const int index = FindInstance(instance);
    if (index < 0)
        return E_FAIL;
    m_instances[size_t(index)].state = state;
    return S_OK;
}

HRESULT CEffectHost::SetOption(int)
{
    return S_OK;
}

HRESULT CEffectHost::SetMode(int)
{
    return S_OK;
}

HRESULT CEffectHost::SetInstanceValue(int instance, int value)
{
    CSingleThreadLock lock(&m_token);
    const int index = FindInstance(instance);
    if (index < 0)
        return E_FAIL;
    m_instances[size_t(index)].value = value;
    return S_OK;
}

HRESULT CEffectHost::SetRange(int, int, int, int, int, int)
{
    return S_OK;
}

HRESULT CEffectHost::SetParameter(int, int index, float, int, int)
{
    // S_FALSE counts as success, so a caller that tests with FAILED sees no error for a value that
    // nobody took.
    return index < 0 ? E_INVALIDARG : S_FALSE;
}

HRESULT CEffectHost::Attach(IEfxCallback* callback, int trackId)
{
    CSingleThreadLock lock(&m_token);
    m_pCallback = callback;
    m_trackId = trackId;
    return S_OK;
}

HRESULT CEffectHost::SetParameters(int, int, int, int)
{
    return S_OK;
}

HRESULT CEffectHost::GetParameter(int, int, float*, CCVString*, CCVString*, CCVString*)
{
    return E_FAIL;
}
