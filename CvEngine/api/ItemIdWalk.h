// Walking the ids an operation receives as an IItemIdList.
#pragma once

#include "CatalogDbInterfaces.h"

// Calls f with each id of the list, in order, while the list answers S_OK; nothing for NULL.
template <typename F>
void ForEachId(IItemIdList* ids, F&& f)
{
    if (ids == nullptr)
        return;
    LONG id = 0;
    for (LONG i = 0; ids->GetAt(i, &id) == S_OK; ++i)
        f(id);
}
