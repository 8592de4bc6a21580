// The rows of the library text file: the tab-separated export of every library item (18
// columns by catalog field id, the categories in column 10) and the short comma-separated
// export. The file mechanics (quoting, UTF-8 out, UTF-8 or Windows-1252 in, lines of any
// length, atomic replacement) are CDelimitedTextFile's.
#pragma once

#include <functional>

#include "CCVString.h"
#include "CDelimitedTextFile.h"

class CCatItem;

namespace LibraryTextRows {

// Columns of the short export: artist, title, genre, an empty column, music file id, global id.
constexpr int kShortColumnCount = 6;
extern const WORD kShortColumns[kShortColumnCount];
// The field id the short export writes as its empty column.
constexpr WORD kEmptyColumn = 0;

// Writes one row of item; categories: the names for the full format's column 10.
BOOL WriteFullRow(CDelimitedTextFile* file, CCatItem* item, const CCVString& categories);
BOOL WriteShortRow(CDelimitedTextFile* file, CCatItem* item);

// Sets the item's fields from the buffered line of file (ReadLineAt done): only the columns
// the row holds are applied (a row of only a file name changes nothing); the file name and the
// duration are never set from the row. The categories column goes to setCategories (may be
// empty: ignored). Returns true when any field of the item changed.
bool ApplyRow(const CDelimitedTextFile& file, CCatItem* item,
              const std::function<void(const CCVString& names)>& setCategories);

} // namespace LibraryTextRows
