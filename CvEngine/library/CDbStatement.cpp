/*
 * Takes one SQLite statement through its life: Prepare compiles the text and binds the values,
 * Step moves to a row, and the column readers decode that row. They share m_stmt, which is null
 * before the first Prepare and after Finalize. CDbValue carries a parameter's kind with its data,
 * and Bind picks the SQLite call for that kind. GuidToBytes and GuidFromBytes define the stored
 * GUID layout and must stay exact inverses.
 */
#include "CDbStatement.h"

#include <cstring>

CDbValue CDbValue::FromGuid(const GUID& guid)
{
    if (IsEqualGUID(guid, GUID_NULL))
        return CDbValue();
    std::vector<BYTE> bytes(16);
    CDbStatement::GuidToBytes(guid, bytes.data());
    return CDbValue(bytes);
}

CDbValue CDbValue::FromDate(INT64 seconds)
{
    // GetInt64 reads NULL back as 0, so a zero date survives the round trip, but second 0 cannot
    // be told apart from "no date".
    return seconds == 0 ? CDbValue() : CDbValue(seconds);
}

CDbStatement::~CDbStatement()
{
    Finalize();
}

void CDbStatement::Finalize()
{
    if (m_stmt != nullptr)
        sqlite3_finalize(m_stmt);
    // Clearing the pointer lets Finalize run again, as the destructor does after an explicit call,
    // without freeing the statement twice.
    m_stmt = nullptr;
}

int CDbStatement::Prepare(sqlite3* db, const char* sql, std::initializer_list<CDbValue> params)
{
    return Prepare(db, sql, std::vector<CDbValue>(params));
}

int CDbStatement::Prepare(sqlite3* db, const char* sql, const std::vector<CDbValue>& params)
{
    // Frees the statement of an earlier Prepare, whose handle would otherwise be overwritten below
    // and leak.
    Finalize();
    int rc = sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr);
    if (rc != SQLITE_OK) {
        Finalize();
        return rc;
    }
    for (size_t i = 0; i < params.size(); ++i) {
        // SQLite counts parameters from 1, so params[0] goes to ?1. A failed bind returns with the
        // statement still prepared: the return code, not IsPrepared, tells whether Prepare
        // succeeded.
        rc = Bind(int(i + 1), params[i]);
        if (rc != SQLITE_OK)
            return rc;
    }
    return SQLITE_OK;
}

int CDbStatement::Step()
{
    if (m_stmt == nullptr)
        return SQLITE_MISUSE;
    return sqlite3_step(m_stmt);
}

int CDbStatement::Bind(int index, const CDbValue& value)
{
    switch (value.kind) {
    case CDbValue::Kind::Null:
        return sqlite3_bind_null(m_stmt, index);
    case CDbValue::Kind::Integer:
        return sqlite3_bind_int64(m_stmt, index, value.integer);
    case CDbValue::Kind::Real:
        return sqlite3_bind_double(m_stmt, index, value.real);
    case CDbValue::Kind::Text:
        // The length is in bytes: 3 UTF-16 units are passed as 6. SQLITE_TRANSIENT makes SQLite
        // take its own copy, needed because the parameter values may be gone before Step runs.
        return sqlite3_bind_text16(m_stmt, index, value.text.GetText(), value.text.GetLength() * int(sizeof(char16_t)),
                                   SQLITE_TRANSIENT);
    case CDbValue::Kind::Blob:
        // An empty block is stored as an empty block, not NULL.
        return sqlite3_bind_blob(m_stmt, index, value.blob.empty() ? "" : static_cast<const void*>(value.blob.data()),
                                 int(value.blob.size()), SQLITE_TRANSIENT);
    }
    return SQLITE_MISUSE;
}

bool CDbStatement::IsNull(int column) const
{
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

INT64 CDbStatement::GetInt64(int column) const
{
    return sqlite3_column_int64(m_stmt, column);
}

double CDbStatement::GetDouble(int column) const
{
    return sqlite3_column_double(m_stmt, column);
}

CCVString CDbStatement::GetText(int column) const
{
    const std::u16string_view text = GetTextView(column);
    return text.empty() ? CCVString() : CCVString(text);
}

std::u16string_view CDbStatement::GetTextView(int column) const
{
    // The text call comes first because it may convert the column to UTF-16; the byte count then
    // belongs to that form. 10 bytes give a view of 5 units.
    const void* text = sqlite3_column_text16(m_stmt, column);
    const int bytes = sqlite3_column_bytes16(m_stmt, column);
    if (text == nullptr || bytes <= 0)
        return std::u16string_view();
    return std::u16string_view(static_cast<const char16_t*>(text), size_t(bytes) / sizeof(char16_t));
}

std::vector<BYTE> CDbStatement::GetBlob(int column) const
{
    const void* data = sqlite3_column_blob(m_stmt, column);
    const int bytes = sqlite3_column_bytes(m_stmt, column);
    // SQLite returns a null pointer for a zero-length blob too, so an empty block and NULL both
    // read as an empty vector; IsNull tells them apart.
    if (data == nullptr || bytes <= 0)
        return {};
    const BYTE* p = static_cast<const BYTE*>(data);
    return std::vector<BYTE>(p, p + bytes);
}

GUID CDbStatement::GetGuid(int column) const
{
    // Anything but a 16-byte block (NULL included) reads as all zeros.
    if (sqlite3_column_type(m_stmt, column) != SQLITE_BLOB || sqlite3_column_bytes(m_stmt, column) != 16)
        return GUID_NULL;
    return GuidFromBytes(static_cast<const BYTE*>(sqlite3_column_blob(m_stmt, column)));
}

void CDbStatement::GuidToBytes(const GUID& guid, BYTE* out)
{
    // Shifting keeps the stored order independent of the machine's: Data1 0x11223344 becomes 44 33
    // 22 11.
    for (int i = 0; i < 4; ++i)
        out[i] = BYTE(guid.Data1 >> (8 * i));
    out[4] = BYTE(guid.Data2);
    out[5] = BYTE(guid.Data2 >> 8);
    out[6] = BYTE(guid.Data3);
    out[7] = BYTE(guid.Data3 >> 8);
    std::memcpy(out + 8, guid.Data4, 8);
}

GUID CDbStatement::GuidFromBytes(const BYTE* in)
{
    GUID guid = GUID_NULL;
    // Each byte is widened before the shift; as a plain int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
    guid.Data1 = DWORD(in[0]) | DWORD(in[1]) << 8 | DWORD(in[2]) << 16 | DWORD(in[3]) << 24;
    guid.Data2 = WORD(in[4] | in[5] << 8);
    guid.Data3 = WORD(in[6] | in[7] << 8);
    std::memcpy(guid.Data4, in + 8, 8);
    return guid;
}
