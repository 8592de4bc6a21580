/*
 * Keeps one effect list and a flag for changes not yet delivered. Setting or loading a list goes
 * through SetEffectList, which compares first and delivers at once; CopyFrom only raises the flag
 * and leaves delivery to a later ApplyToHost call.
 */
#include "CTrackEfxList.h"

#include "Archive.h"

CTrackEfxList::CTrackEfxList() = default;

CTrackEfxList::~CTrackEfxList() = default;

int CTrackEfxList::SetEffectList(const CEfxInfoCntr& list)
{
    if (CEfxInfoCntr::IsEqual(list, m_list))
        return 1;
    m_list.CopyFrom(list);
    // Set before ApplyToHost, which clears it again, so the flag is FALSE on return.
    m_modified = TRUE;
    ApplyToHost();
    return 0;
}

HRESULT CTrackEfxList::GetEffectList(CEfxInfoCntr* out) const
{
    if (out == nullptr)
        return E_INVALIDARG;
    out->CopyFrom(m_list);
    return S_OK;
}

void CTrackEfxList::ClearEffects()
{
    m_list.ReleaseAll();
}

void CTrackEfxList::CopyFrom(const CTrackEfxList& other)
{
    if (!m_copyEnabled || &other == this)
        return;
    // The comparison must come before the copy, since afterwards both lists would match. A flag
    // that is already raised stays raised.
    if (!CEfxInfoCntr::IsEqual(m_list, other.m_list))
        m_modified = TRUE;
    m_list.CopyFrom(other.m_list);
}

BOOL CTrackEfxList::IsEqual(const CTrackEfxList& other) const
{
    return CEfxInfoCntr::IsEqual(m_list, other.m_list);
}

void CTrackEfxList::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        const_cast<CEfxInfoCntr&>(m_list).Serialize(ar);
        return;
    }
    CEfxInfoCntr loaded;
    loaded.Serialize(ar);
    SetEffectList(loaded);
}

void CTrackEfxList::ApplyToHost()
{
    // No host instances are attached in the model; the list counts as delivered.
    m_modified = FALSE;
}

void CTrackEfxList::GetEffectIds(std::vector<std::pair<int, int>>& out) const
{
    for (unsigned i = 0; i < m_list.GetCount(); ++i) {
        CEfxInfo* info = nullptr;
        if (m_list.GetAt(i, &info) && info->GetPrevKey() != CEfxInfo::kNoKey)
            out.emplace_back(info->GetKey(), info->GetPrevKey());
    }
}
