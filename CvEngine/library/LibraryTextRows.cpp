/*
 * Moves library items to and from rows of a delimited text file. For writing, a short-lived
 * adapter lets the file pull each field from the item by id; for reading, the buffered line's
 * fields are matched to catalog columns by position and set on the item directly.
 */
#include "LibraryTextRows.h"

#include "CCatItem.h"
#include "CatFields.h"

namespace LibraryTextRows {

const WORD kShortColumns[kShortColumnCount] = {
    WORD(CATFIELD_ARTIST_NAME), WORD(CATFIELD_SONG_TITLE),     WORD(CATFIELD_GENRE),
    kEmptyColumn,               WORD(CATFIELD_MUSIC_FILE_ID), WORD(CATFIELD_GLOBAL_ID)};

namespace {

// A library item as the table file's row functions see it.
class ItemRow final : public CDelimitedTextFile::IRowItem {
public:
    explicit ItemRow(CCatItem* item) : m_item(item) {}
    BOOL GetFieldText(WORD fieldId, CCVString* out) const override
    {
        *out = CCVString();
        // The placeholder column is answered here with an empty text, so the item is never asked
        // for field 0.
        if (fieldId == kEmptyColumn)
            return FALSE;
        return m_item->GetFieldText(fieldId, out) != 0 ? TRUE : FALSE;
    }
    void SetFieldText(WORD fieldId, const CCVString& text) override { m_item->SetFieldText(fieldId, text); }

private:
    CCatItem* m_item;
};

} // namespace

BOOL WriteFullRow(CDelimitedTextFile* file, CCatItem* item, const CCVString& categories)
{
    if (file == nullptr || item == nullptr)
        return FALSE;
    const ItemRow row(item);
    return file->WriteCatalogRow(row, categories);
}

BOOL WriteShortRow(CDelimitedTextFile* file, CCatItem* item)
{
    if (file == nullptr || item == nullptr)
        return FALSE;
    const ItemRow row(item);
    return file->WriteRow(row, kShortColumns, kShortColumnCount);
}

bool ApplyRow(const CDelimitedTextFile& file, CCatItem* item,
              const std::function<void(const CCVString& names)>& setCategories)
{
    if (item == nullptr)
        return false;
    // Bounds the loop by both the row and the column table: a row of three fields touches the
    // first three columns only, and later fields keep their values.
    const LONG present = std::min<LONG>(file.GetFieldCount(), CDelimitedTextFile::kCatalogColumnCount);
    bool changed = false;
    for (LONG i = 0; i < present; ++i) {
        const WORD column = CDelimitedTextFile::kCatalogColumns[i];
        if (column == CDelimitedTextFile::kFieldFileName || column == CATFIELD_DURATION)
            continue;
        CCVString text;
        file.GetField(i, &text); // an empty field clears the value
        if (column == CDelimitedTextFile::kFieldCategories) {
            // Categories go to the callback and don't count towards the returned result.
            if (setCategories)
                setCategories(text);
            continue;
        }
        CCVString before;
        item->GetFieldText(column, &before);
        if (SUCCEEDED(item->SetFieldText(column, text))) {
            // The text is read back and compared with the earlier one, so a successful set that
            // leaves the item's text the same isn't reported as a change.
            CCVString after;
            item->GetFieldText(column, &after);
            changed = changed || !(after == before);
        }
    }
    return changed;
}

} // namespace LibraryTextRows
