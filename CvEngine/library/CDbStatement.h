// One prepared SQLite statement and the values bound to it. Every value from outside the
// system enters a statement as a bound parameter (CDbValue); statement texts are constants of
// the library.
//
// Columns are exchanged in the record sets' kinds: long (32-bit), 64-bit integer, single,
// double, text (UTF-16, the database's own encoding, so every text comes back unit for unit),
// byte block, GUID (16 bytes, NULL for all zeros) and date (integer UTC seconds, NULL for 0).
//
// Used by one thread at a time, under the database lock.
#pragma once

#include <sqlite3.h>

#include <initializer_list>
#include <vector>

#include "CCVString.h"
#include "Guid.h"
#include "WinTypes.h"

// A parameter value of a statement.
struct CDbValue {
    enum class Kind { Null, Integer, Real, Text, Blob };

    CDbValue() = default;
    CDbValue(LONG v) : kind(Kind::Integer), integer(v) {}
    CDbValue(INT64 v) : kind(Kind::Integer), integer(v) {}
    CDbValue(double v) : kind(Kind::Real), real(v) {}
    CDbValue(const CCVString& v) : kind(Kind::Text), text(v) {}
    CDbValue(const char16_t* v) : kind(Kind::Text), text(v) {}
    CDbValue(const std::vector<BYTE>& v) : kind(Kind::Blob), blob(v) {}
    // A GUID: 16 bytes, NULL for all zeros.
    static CDbValue FromGuid(const GUID& guid);
    // A date in UTC seconds: NULL for 0.
    static CDbValue FromDate(INT64 seconds);

    Kind kind = Kind::Null;
    INT64 integer = 0;
    double real = 0.0;
    CCVString text;
    std::vector<BYTE> blob;
};

class CDbStatement {
public:
    CDbStatement() = default;
    ~CDbStatement();
    CDbStatement(const CDbStatement&) = delete;
    CDbStatement& operator=(const CDbStatement&) = delete;

    // Prepares sql on db and binds params to ?1, ?2, ... SQLITE_OK or SQLite's error.
    int Prepare(sqlite3* db, const char* sql, std::initializer_list<CDbValue> params = {});
    int Prepare(sqlite3* db, const char* sql, const std::vector<CDbValue>& params);
    // SQLITE_ROW, SQLITE_DONE or an error.
    int Step();
    void Finalize();
    bool IsPrepared() const { return m_stmt != nullptr; }
    sqlite3_stmt* Get() const { return m_stmt; }

    // Column readers of the current row. A NULL reads as 0, empty, all zeros.
    bool IsNull(int column) const;
    INT64 GetInt64(int column) const;
    LONG GetLong(int column) const { return LONG(GetInt64(column)); }
    double GetDouble(int column) const;
    CCVString GetText(int column) const;
    // The column's text as SQLite holds it, valid until the next step or column read.
    std::u16string_view GetTextView(int column) const;
    std::vector<BYTE> GetBlob(int column) const;
    GUID GetGuid(int column) const;

    // Binds one value to parameter index (from 1).
    int Bind(int index, const CDbValue& value);

    // The 16 bytes of a GUID as stored (Data1, Data2, Data3 little-endian, then Data4).
    static void GuidToBytes(const GUID& guid, BYTE* out16);
    static GUID GuidFromBytes(const BYTE* in16);

private:
    sqlite3_stmt* m_stmt = nullptr;
};
