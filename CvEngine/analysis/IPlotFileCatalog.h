// What the cache-file manager needs of the library when the cache location changes: its music
// items (sound effects left out), each with its path and content id. A plain table of
// operations (no IUnknown part) implemented by the catalog and never released by the manager.
#pragma once

#include "WinTypes.h"

class CCVString;
class CMusicFileId;

class IPlotFileCatalog {
public:
    // The number of library items.
    virtual LONG GetLibraryItemCount() = 0;
    // *path and *id of item index; FALSE when there is no such item (it may have gone since
    // the count was taken).
    virtual BOOL GetLibraryItemAt(LONG index, CCVString* path, CMusicFileId* id) = 0;

protected:
    ~IPlotFileCatalog() = default;
};
