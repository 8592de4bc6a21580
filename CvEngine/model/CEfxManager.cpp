/*
 * Keeps one list of effect records in step with the attached effect hosts, the first of which is
 * the primary. Edits change the primary, whose chain is then read back into the kept list and
 * applied to the other hosts; a list set or loaded from outside is copied in first and then
 * applied to every host. ReadChain and ApplyChain do the transfer for a single host. They and the
 * sync helpers take no lock themselves, so the calling method holds the token throughout. Option,
 * mode, range and parameter calls are just forwarded to the primary and leave the kept list alone.
 */
#include "CEfxManager.h"

#include <atomic>
#include <new>

#include "CCVString.h"

namespace {

// A host never holds more instances than this; the bound keeps a misbehaving host that
// answers every position from holding the walk forever.
constexpr int kMaxInstances = 4096;

// Shared by all managers, so a number taken for one chain is not handed out again for another.
// Atomic because each manager has its own token, which cannot guard a shared counter.
std::atomic<int> g_nextInstance{1};

} // namespace

CEfxManager::CEfxManager() = default;

CEfxManager::~CEfxManager()
{
    ReleaseHosts();
}

HRESULT CEfxManager::InternalQueryInterface(REFIID riid, void** ppv)
{
    if (IsEqualGUID(riid, IID_IEfxManager)) {
        *ppv = static_cast<IEfxManager*>(this);
        // The pointer handed out carries its own reference, which the caller has to release.
        AddRef();
        return S_OK;
    }
    return CUnknownStandAlone::InternalQueryInterface(riid, ppv);
}

int CEfxManager::NextInstanceNumber()
{
    // fetch_add returns the value before the increment: the first call yields 1, the next 2.
    return g_nextInstance.fetch_add(1);
}

// Takes the pointers out under the token and releases them after it, so that a host losing its
// last reference is not torn down while the token is held.
void CEfxManager::ReleaseHosts()
{
    CVectorArray<IEffectHost*> hosts;
    {
        CSingleThreadLock lock(&m_token);
        hosts = m_hosts;
        m_hosts.RemoveAll();
    }
    for (LONG i = 0; i < hosts.GetCount(); ++i)
        hosts[i]->Release();
}

// ---- Reading and applying chains ----

void CEfxManager::ReadChain(IEffectHost* host, CEfxInfoCntr* list)
{
    // list must not be m_effects itself: it is emptied here, while the kept records are still
    // needed below to look up names.
    list->ReleaseAll();
    for (int position = 0; position < kMaxInstances; ++position) {
        GUID id{};
        CCVString name;
        int instance = CEfxInfo::kNoKey;
        // Any result other than S_OK ends the walk, so S_FALSE marks the end of the chain just as
        // an error does.
        if (host->EnumInstances(position, &id, &name, &instance) != S_OK)
            break;
        if (name.IsEmpty()) {
            // A host that cannot load the plug-in knows no name: keep the one the record had.
            for (unsigned k = 0; k < m_effects.GetCount(); ++k) {
                CEfxInfo* kept = nullptr;
                m_effects.GetAt(k, &kept);
                // Key and plug-in id must both match, so that a name is not carried over to a
                // different plug-in. Without a match the name stays empty.
                if (kept->GetKey() == instance && IsEqualGUID(kept->GetPluginId(), id)) {
                    name = kept->GetName();
                    break;
                }
            }
        }
        CEfxInfo* record = new CEfxInfo;
        record->Init(name, &id, instance);
        // A record whose settings the host cannot store is dropped from the list.
        if (FAILED(host->SaveSettings(instance, record))) {
            // Add would have taken over the reference from new; a dropped record has to give it
            // back here.
            record->Release();
            continue;
        }
        list->Add(record);
    }
}

// Tries to reload settings into the existing instances first, and rebuilds the chain when ids,
// keys or order differ or a reload fails. Keys it assigns are written into list's own records, so
// applying the same list to another host uses the same numbers.
HRESULT CEfxManager::ApplyChain(IEffectHost* host, CEfxInfoCntr* list)
{
    const unsigned count = list->GetCount();

    // 1. Compare the host's chain with the list, position by position.
    bool match = true;
    int position = 0;
    for (; position < kMaxInstances; ++position) {
        GUID id{};
        int instance = CEfxInfo::kNoKey;
        if (host->EnumInstances(position, &id, nullptr, &instance) != S_OK)
            break;
        CEfxInfo* record = nullptr;
        // GetAt fails when the host has more instances than the list, and the condition then stops
        // before record is used. The loop goes on after a mismatch because position must end up as
        // the host's instance count.
        if (!list->GetAt(unsigned(position), &record) || !IsEqualGUID(record->GetPluginId(), id) ||
            record->GetKey() != instance)
            match = false;
    }
    // Catches a host chain that is only a prefix of the list: with 2 instances and 3 records both
    // pairs may match, but position ends at 2, not 3.
    if (unsigned(position) != count)
        match = false;

    // 2. The same instances: only their settings are reloaded.
    if (match) {
        bool loaded = true;
        for (unsigned i = 0; i < count && loaded; ++i) {
            CEfxInfo* record = nullptr;
            list->GetAt(i, &record);
            loaded = SUCCEEDED(host->LoadSettings(record->GetKey(), record));
        }
        // A failed reload is not reported; it falls through to the rebuild.
        if (loaded)
            return S_OK;
    }

    // 3. Rebuild: remove every instance, then create the list's instances in order.
    CVectorArray<int> instances;
    // All numbers are collected before the first removal, because removing during a walk by
    // position could shift later instances and skip some.
    for (int p = 0; p < kMaxInstances; ++p) {
        int instance = CEfxInfo::kNoKey;
        if (host->EnumInstances(p, nullptr, nullptr, &instance) != S_OK)
            break;
        instances.Add(instance);
    }
    HRESULT result = S_OK;
    for (LONG i = 0; i < instances.GetCount(); ++i) {
        const HRESULT hr = host->RemoveInstance(instances[i]);
        // The first error is kept for the caller, but the remaining instances are still removed
        // and the new ones still added.
        if (FAILED(hr) && SUCCEEDED(result))
            result = hr;
    }
    for (unsigned i = 0; i < count; ++i) {
        CEfxInfo* record = nullptr;
        list->GetAt(i, &record);
        // Numbered before AddInstance, since the host is told the key. The record keeps the number
        // even if the add fails.
        if (record->GetKey() == CEfxInfo::kNoKey)
            record->SetKey(NextInstanceNumber());
        const GUID id = record->GetPluginId();
        const HRESULT hr = host->AddInstance(&id, -1, record->GetKey(), record, 1);
        if (FAILED(hr) && SUCCEEDED(result))
            result = hr;
    }
    return result;
}

HRESULT CEfxManager::ApplyToHost()
{
    CSingleThreadLock lock(&m_token); // recursive: SetEffectList calls in holding it
    // Without a host the flag stays set, so a list that was set early is still pending for a later
    // call.
    if (!m_modified || m_hosts.GetCount() == 0)
        return S_OK;
    HRESULT result = ApplyChain(m_hosts[0], &m_effects);
    // Must follow the primary: by then ApplyChain has numbered any keyless records of m_effects,
    // so the other hosts get the same numbers. It runs even if the primary failed, whose error
    // then takes precedence.
    const HRESULT others = SyncOtherHosts(true);
    if (SUCCEEDED(result))
        result = others;
    // Cleared after a failure too; the next call does not retry unless the manager is marked
    // again.
    m_modified = FALSE;
    return result;
}

HRESULT CEfxManager::SyncOtherHosts(bool force)
{
    HRESULT result = S_OK;
    for (LONG i = 1; i < m_hosts.GetCount(); ++i) {
        if (!force) {
            // The unforced path costs a full read of the host's chain, but a host that already
            // equals the kept list is left untouched.
            CEfxInfoCntr current;
            ReadChain(m_hosts[i], &current);
            if (CEfxInfoCntr::IsEqual(current, m_effects))
                continue;
        }
        const HRESULT hr = ApplyChain(m_hosts[i], &m_effects);
        if (FAILED(hr) && SUCCEEDED(result))
            result = hr;
    }
    return result;
}

void CEfxManager::AfterEdit()
{
    // Needs a primary, which the callers have checked. The new list comes from what the host
    // reports, not from the arguments of the edit.
    CEfxInfoCntr chain;
    ReadChain(m_hosts[0], &chain);
    m_effects.CopyFrom(chain);
    (void)SyncOtherHosts(true); // a host that cannot follow keeps its own chain
}

// ---- IEfxManager ----

HRESULT CEfxManager::GetAvailableEffect(int index, int* outIndex, CCVString* name, CCVString* text)
{
    CSingleThreadLock lock(&m_token);
    IEffectHost* host = Primary();
    if (host == nullptr)
        return E_FAIL;
    GUID id{};
    if (host->GetPlugin(index, &id, name, text) != S_OK)
        return E_FAIL;
    // Echoes index on success only; after a failure *outIndex keeps its old value.
    if (outIndex)
        *outIndex = index;
    return S_OK;
}

HRESULT CEfxManager::EnumEffectInstances(int position, CCVString* name, int* instance, int value)
{
    CSingleThreadLock lock(&m_token);
    IEffectHost* host = Primary();
    int found = CEfxInfo::kNoKey;
    GUID id{};
    const HRESULT hr = host ? host->EnumInstances(position, &id, name, &found) : E_FAIL;
    if (hr != S_OK) {
        if (instance)
            *instance = CEfxInfo::kNoKey;
        return E_FAIL;
    }
    if (instance)
        *instance = found;
    // A value of 0 leaves the instance alone. A failure to set it does not turn the enumeration
    // into an error.
    if (value != 0)
        (void)host->SetInstanceValue(found, value);
    return S_OK;
}

HRESULT CEfxManager::AddEffect(int pluginIndex, IEfxSettings* settings, int* instance)
{
    CSingleThreadLock lock(&m_token);
    IEffectHost* host = Primary();
    if (host == nullptr)
        return E_FAIL;
    GUID id{};
    if (host->GetPlugin(pluginIndex, &id, nullptr, nullptr) != S_OK)
        return E_FAIL;
    // The number is used up even if AddInstance fails, so gaps in the sequence are normal.
    const int number = NextInstanceNumber();
    if (FAILED(host->AddInstance(&id, -1, number, settings, 1)))
        return E_FAIL;
    if (instance)
        *instance = number;
    AfterEdit();
    return S_OK;
}

HRESULT CEfxManager::RemoveEffect(int instance)
{
    CSingleThreadLock lock(&m_token);
    IEffectHost* host = Primary();
    if (host == nullptr || FAILED(host->RemoveInstance(instance)))
        return E_FAIL;
    AfterEdit();
    return S_OK;
}

BOOL CEfxManager::MoveEffect(int instance, int position)
{
    CSingleThreadLock lock(&m_token);
    IEffectHost* host = Primary();
    if (host == nullptr || FAILED(host->MoveInstance(instance, position)))
        return FALSE;
    AfterEdit();
    return TRUE;
}

HRESULT CEfxManager::SyncFromHost()
{
    CSingleThreadLock lock(&m_token);
    IEffectHost* host = Primary();
    if (host == nullptr)
        return E_FAIL;
    CEfxInfoCntr chain;
    ReadChain(host, &chain);
    m_effects.CopyFrom(chain);
    // Not forced, so only hosts whose chain differs from the refreshed list are changed.
    return SyncOtherHosts(false);
}

HRESULT CEfxManager::ReapplyEffects()
{
    CSingleThreadLock lock(&m_token);
    if (m_hosts.GetCount() <= 1)
        return S_FALSE;
    // The source is a fresh read of the primary, not m_effects: settings changed there since the
    // last sync reach the other hosts while the kept list stays as it was.
    CEfxInfoCntr primary;
    ReadChain(m_hosts[0], &primary);
    HRESULT result = S_OK;
    for (LONG i = 1; i < m_hosts.GetCount(); ++i) {
        CEfxInfoCntr current;
        ReadChain(m_hosts[i], &current);
        if (CEfxInfoCntr::IsEqual(current, primary))
            continue;
        const HRESULT hr = ApplyChain(m_hosts[i], &primary);
        if (FAILED(hr) && SUCCEEDED(result))
            result = hr;
    }
    return result;
}

// Compares the primary's current chain with the kept list. It does not look at m_modified, which
// tracks the other direction, a kept list still to be applied. S_OK means they differ; as S_FALSE
// also passes SUCCEEDED, callers must compare with S_OK.
HRESULT CEfxManager::IsModified()
{
    CSingleThreadLock lock(&m_token);
    IEffectHost* host = Primary();
    if (host == nullptr)
        return S_FALSE;
    CEfxInfoCntr chain;
    ReadChain(host, &chain);
    return CEfxInfoCntr::IsEqual(chain, m_effects) ? S_FALSE : S_OK;
}

HRESULT CEfxManager::SetEffectOption(int option)
{
    CSingleThreadLock lock(&m_token);
    IEffectHost* host = Primary();
    return host ? host->SetOption(option) : E_FAIL;
}

HRESULT CEfxManager::SetEffectState(int instance, int state)
{
    CSingleThreadLock lock(&m_token);
    IEffectHost* host = Primary();
    // A refused change gives S_FALSE, which SUCCEEDED accepts, so callers have to test for S_OK.
    if (host == nullptr || FAILED(host->SetState(instance, state)))
        return S_FALSE;
    AfterEdit();
    return S_OK;
}

HRESULT CEfxManager::GetEffectValues(int instance, int* state, int* value)
{
    // Zeroed before the host check, so the outputs are defined even without a host.
    if (state)
        *state = 0;
    if (value)
        *value = 0;
    CSingleThreadLock lock(&m_token);
    IEffectHost* host = Primary();
    return host ? host->GetValues(instance, state, value) : E_FAIL;
}

HRESULT CEfxManager::SetEffectValues(int first, int second)
{
    CSingleThreadLock lock(&m_token);
    IEffectHost* host = Primary();
    return host ? host->SetValues(first, second) : E_FAIL;
}

HRESULT CEfxManager::CommitEffects()
{
    CSingleThreadLock lock(&m_token);
    IEffectHost* host = Primary();
    return host ? host->Commit() : E_FAIL;
}

HRESULT CEfxManager::SetEffectMode(int mode)
{
    CSingleThreadLock lock(&m_token);
    IEffectHost* host = Primary();
    return host ? host->SetMode(mode) : E_FAIL;
}

HRESULT CEfxManager::SetEffectRange(int a, int b, int c, int d, int e, int f)
{
    CSingleThreadLock lock(&m_token);
    IEffectHost* host = Primary();
    return host ? host->SetRange(a, b, c, d, e, f) : E_FAIL;
}

// Changes the primary alone. Unlike SetEffectState it does not run AfterEdit, so the kept list can
// pick up the value only when the chain is next read back, by SyncFromHost or a following edit.
HRESULT CEfxManager::SetEffectParameter(int instance, int index, float value, int reserved1, int reserved2)
{
    CSingleThreadLock lock(&m_token);
    IEffectHost* host = Primary();
    return host ? host->SetParameter(instance, index, value, reserved1, reserved2) : E_FAIL;
}

HRESULT CEfxManager::SetEffectParameters(int a, int b, int c, int d)
{
    CSingleThreadLock lock(&m_token);
    IEffectHost* host = Primary();
    return host ? host->SetParameters(a, b, c, d) : E_FAIL;
}

HRESULT CEfxManager::GetEffectParameter(int instance, int index, float* value, CCVString* name, CCVString* text,
                                        CCVString* label)
{
    CSingleThreadLock lock(&m_token);
    IEffectHost* host = Primary();
    return host ? host->GetParameter(instance, index, value, name, text, label) : E_FAIL;
}

// ---- Outside the interface ----

HRESULT CEfxManager::AddHost(IEffectHost* host)
{
    if (host == nullptr)
        return E_POINTER;
    CSingleThreadLock lock(&m_token);
    // A host held twice would get each list twice and need two removals.
    for (LONG i = 0; i < m_hosts.GetCount(); ++i) {
        if (m_hosts[i] == host)
            return S_FALSE;
    }
    m_hosts.Add(host);
    host->AddRef();
    // The host stays attached even when this fails; the caller still has to pair the call with
    // RemoveHost.
    return ApplyChain(host, &m_effects);
}

HRESULT CEfxManager::RemoveHost(IEffectHost* host)
{
    // Carries the list's reference out of the locked block, so that Release runs without the
    // token.
    IEffectHost* removed = nullptr;
    {
        CSingleThreadLock lock(&m_token);
        for (LONG i = 0; i < m_hosts.GetCount(); ++i) {
            if (m_hosts[i] == host) {
                removed = host;
                m_hosts.RemoveAt(i);
                break;
            }
        }
    }
    if (removed == nullptr)
        return S_FALSE;
    removed->Release();
    return S_OK;
}

LONG CEfxManager::GetHostCount()
{
    CSingleThreadLock lock(&m_token);
    return m_hosts.GetCount();
}

BOOL CEfxManager::SetEffectList(const CEfxInfoCntr& list)
{
    CSingleThreadLock lock(&m_token);
    if (CEfxInfoCntr::IsEqual(list, m_effects))
        return TRUE;
    m_effects.CopyFrom(list);
    m_modified = TRUE;
    (void)ApplyToHost(); // a host that cannot take the list keeps what it could; the list is kept
    // FALSE says that the list was different, not that applying it failed.
    return FALSE;
}

HRESULT CEfxManager::GetEffectList(CEfxInfoCntr* out)
{
    if (out == nullptr)
        return E_POINTER;
    CSingleThreadLock lock(&m_token);
    out->CopyFrom(m_effects);
    return S_OK;
}

void CEfxManager::ClearEffects()
{
    CSingleThreadLock lock(&m_token);
    // The hosts keep their instances and m_modified is not set, so this alone does not empty any
    // host.
    m_effects.ReleaseAll();
}

void CEfxManager::CopyFrom(CEfxManager& other)
{
    if (&other == this)
        return;
    // The other manager's state is taken under its token alone.
    CVectorArray<IEffectHost*> hosts;
    CEfxInfoCntr list;
    {
        CSingleThreadLock lock(&other.m_token);
        hosts = other.m_hosts;
        // These references keep the hosts alive once the other token is dropped. They either
        // become those of m_hosts or are released at the end.
        for (LONG i = 0; i < hosts.GetCount(); ++i)
            hosts[i]->AddRef();
        list.CopyFrom(other.m_effects);
    }
    CVectorArray<IEffectHost*> old;
    {
        CSingleThreadLock lock(&m_token);
        if (!m_copyEnabled) {
            old = hosts; // not taken: dropped below
        } else {
            old = m_hosts;
            m_hosts = hosts;
            // Has to come before the copy, after which the lists would be equal. A flag that is
            // already set stays set.
            if (!CEfxInfoCntr::IsEqual(list, m_effects))
                m_modified = TRUE;
            m_effects.CopyFrom(list);
        }
    }
    // A host held by both managers got its new reference before the old one is dropped here, so
    // switching lists cannot destroy it.
    for (LONG i = 0; i < old.GetCount(); ++i)
        old[i]->Release();
}

void CEfxManager::SetCopyEnabled(BOOL enabled)
{
    CSingleThreadLock lock(&m_token);
    m_copyEnabled = enabled ? TRUE : FALSE;
}

BOOL CEfxManager::IsEqual(CEfxManager& other)
{
    if (&other == this)
        return TRUE;
    // Copied without AddRef because the pointers are only compared, not called.
    CVectorArray<IEffectHost*> hosts;
    CEfxInfoCntr list;
    BOOL modified = FALSE;
    {
        CSingleThreadLock lock(&other.m_token);
        hosts = other.m_hosts;
        list.CopyFrom(other.m_effects);
        modified = other.m_modified;
    }
    CSingleThreadLock lock(&m_token);
    if (modified != m_modified || !CEfxInfoCntr::IsEqual(list, m_effects) || hosts.GetCount() != m_hosts.GetCount())
        return FALSE;
    for (LONG i = 0; i < hosts.GetCount(); ++i) {
        if (hosts[i] != m_hosts[i])
            return FALSE;
    }
    return TRUE;
}

void CEfxManager::MarkModified()
{
    CSingleThreadLock lock(&m_token);
    m_modified = TRUE;
}

BOOL CEfxManager::HasEqualEffects(CEfxManager& other)
{
    if (&other == this)
        return TRUE;
    CEfxInfoCntr list;
    {
        CSingleThreadLock lock(&other.m_token);
        list.CopyFrom(other.m_effects);
    }
    CSingleThreadLock lock(&m_token);
    return CEfxInfoCntr::IsEqual(list, m_effects);
}

HRESULT CEfxManager::GetPluginId(GUID* pluginId, int index)
{
    if (pluginId == nullptr)
        return E_POINTER;
    CSingleThreadLock lock(&m_token);
    IEffectHost* host = Primary();
    if (host == nullptr)
        return E_FAIL;
    // Other success codes become E_FAIL, so callers can rely on SUCCEEDED.
    return host->GetPlugin(index, pluginId, nullptr, nullptr) == S_OK ? S_OK : E_FAIL;
}

HRESULT CEfxManager::CallHost(int kind, const WCHAR* folder)
{
    CSingleThreadLock lock(&m_token);
    if (m_hosts.GetCount() == 0)
        return E_FAIL;
    HRESULT result = S_OK;
    for (LONG i = 0; i < m_hosts.GetCount(); ++i) {
        const HRESULT hr = m_hosts[i]->SetPluginFolder(kind, folder);
        if (FAILED(hr) && SUCCEEDED(result))
            result = hr;
    }
    return result;
}

void CEfxManager::Serialize(CArchive& ar)
{
    // Both directions go through a local list, so the token is not held during archive access.
    CEfxInfoCntr list;
    if (ar.IsStoring()) {
        (void)GetEffectList(&list);
        list.Serialize(ar);
        return;
    }
    list.Serialize(ar); // throws on damage before anything here changes
    SetEffectList(list);
}

HRESULT CEfxManager::WriteTrackEffects(IRiffStream* riff)
{
    if (riff == nullptr)
        return E_POINTER;
    CEfxInfoCntr list;
    (void)GetEffectList(&list);
    if (!riff->CreateList(kRiffIdTkel))
        return E_FAIL;
    const HRESULT hr = CEfxInfoCntr::WriteChunks(&list, riff);
    // Also runs after a failed WriteChunks, so that riff leaves the new list; a failed Ascend
    // replaces hr.
    if (!riff->Ascend())
        return E_FAIL;
    return hr;
}

HRESULT CEfxManager::ReadTrackEffects(IRiffStream* riff)
{
    if (riff == nullptr)
        return E_POINTER;
    DWORD id = 0;
    for (int n = 0; riff->GetChildId(n, &id); ++n) {
        // A TKEL child that cannot be entered is passed over and the search goes on.
        if (id != kRiffIdTkel || !riff->Descend(n))
            continue;
        CEfxInfoCntr list;
        const HRESULT hr = CEfxInfoCntr::ReadChunks(&list, riff);
        // Comes before the check of hr, so riff is back at its former entry on the error path too.
        riff->Ascend();
        // S_FALSE is no failure here: the records that could be read are applied and S_FALSE is
        // passed on.
        if (FAILED(hr))
            return hr;
        SetEffectList(list);
        return hr;
    }
    return S_FALSE;
}

void CEfxManager::GetEffectIds(CVectorArray<EFX_INSTANCE_PAIR>* ids)
{
    if (ids == nullptr)
        return;
    CSingleThreadLock lock(&m_token);
    for (unsigned i = 0; i < m_effects.GetCount(); ++i) {
        CEfxInfo* record = nullptr;
        m_effects.GetAt(i, &record);
        // Appends without clearing ids. A record with key 7 and previous key 3 adds {7, 3}.
        if (record->GetPrevKey() != CEfxInfo::kNoKey)
            ids->Add({record->GetKey(), record->GetPrevKey()});
    }
}

void CEfxManager::CommitEffectStates()
{
    CSingleThreadLock lock(&m_token);
    m_effects.CommitPendingStates();
}
