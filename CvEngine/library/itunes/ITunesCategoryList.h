// Finds a category by name in ICategoryManager::GetCategoryList: keeps the id of the first entry
// whose name equals the wanted one (case-sensitive).
#pragma once

#include "CatalogDbInterfaces.h"

namespace Corvantide::iTunes {

class CategoryList final : public IIdBstrList {
public:
    explicit CategoryList(const CCVString& wanted) : m_wanted(wanted) {}
    HRESULT Add(LONG id, const CCVString& name) override
    {
        if (m_found == 0 && name.View() == m_wanted.View())
            m_found = ULONG(id);
        return S_OK;
    }
    // 0 when no category has the name.
    ULONG GetFoundId() const { return m_found; }

private:
    CCVString m_wanted;
    ULONG m_found = 0;
};

} // namespace Corvantide::iTunes
