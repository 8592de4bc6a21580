// What a library item needs of the catalog that holds it. A plain table of operations (no
// IUnknown part), implemented by the catalog; the item never keeps a reference. The item calls
// GetProfileResults without holding its own lock, so the catalog may lock its items inside.
#pragma once

#include "WinTypes.h"

class CCatItem;
class CCVString;
class CPlotFileManager;
class CProfResults;

class ICatItemCatalog {
public:
    // TRUE when the file is there (the catalog may answer from its own knowledge).
    virtual BOOL FileExists(const CCVString& path) = 0;
    // S_OK when tags may be written into music files ("Modify Music Files").
    virtual HRESULT GetModifyMusicFiles() = 0;
    // The item's analysis results; FALSE when there are none.
    virtual BOOL GetProfileResults(const CCatItem* item, CProfResults* results) = 0;
    // The analysis cache files' manager, or NULL.
    virtual CPlotFileManager* GetPlotFileManager() = 0;

protected:
    ~ICatItemCatalog() = default;
};
