// The list of track boundaries and tags an export or a CD burn receives: each item marks the
// end of one track (microseconds on the mix timeline) with its title, artist and album.
#pragma once

#include <memory>
#include <vector>

#include "CCVString.h"
#include "CUnknownStandAlone.h"

struct CPlayerOutputExportInfoItem {
    LONGLONG position = 0;
    CCVString title;
    CCVString artist;
    CCVString album;
};

class CPlayerOutputExportInfo : public CUnknownStandAlone {
public:
    CPlayerOutputExportInfo() = default;

    void AddItem(LONGLONG position, const CCVString& title, const CCVString& artist, const CCVString& album);
    // 1 and a copy of item index while 0 <= index < count, else 0. NULL outputs are skipped.
    int GetItem(LONGLONG* position, int index, CCVString* title, CCVString* artist, CCVString* album) const;
    int GetCount() const { return int(m_items.size()); }
    // Ascending by position (an exchange sort).
    void SortItems();

protected:
    ~CPlayerOutputExportInfo() override = default;

private:
    std::vector<std::unique_ptr<CPlayerOutputExportInfoItem>> m_items;
};
