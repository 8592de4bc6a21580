// The library database's tables and indexes, created from code in a new file, and the schema
// version number (SQLite's user_version) that later versions migrate from.
#pragma once

#include "WinTypes.h"

class CDatabaseWrapper;

namespace CatalogSchema {

// The version this code writes. Version 0 is a file without the library's version mark.
constexpr LONG kVersion = 1;
// A file written by a newer version, which this code must not change.
constexpr HRESULT kHrNewerSchema = static_cast<HRESULT>(0x80040420u);

// Creates every table, index and [Catalog] column that is missing (a new file gets UTF-16 text
// encoding first), in one transaction, and marks the file with kVersion; a complete file of
// this version is not written to. kHrNewerSchema for a file of a later version; the database's
// error otherwise.
HRESULT Ensure(CDatabaseWrapper& db);

// The version mark of the open file (-1 when it cannot be read).
LONG GetVersion(CDatabaseWrapper& db);

} // namespace CatalogSchema
