// The base of the library's record sets: one table's columns exchanged with member variables,
// as rows read by a statement (Open, MoveNext) and as one row added (AddNew ... Update) or
// edited (Edit ... Update). The first column of every table is its counter: Update of an added
// row inserts it and takes the new key from the insert itself (RETURNING), never from a later
// query, so no other insert can come between.
//
// Outside values reach SQLite only as bound parameters: a record set's filter is a constant
// text with "?" markers and the values are passed beside it.
//
// A record set lives inside one method of the catalog database, under its lock.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "CCVString.h"
#include "CDbStatement.h"
#include "Guid.h"
#include "WinTypes.h"

class CDatabaseWrapper;

// Texts read once and shared by every row that holds the same one (strings share their
// characters on assignment and copy them only before a change): a library's artists, albums
// and genres repeat from row to row, and each is then kept once.
class CTextPool {
public:
    // *out = the text, sharing the pool's characters (an assignment shares, a copy would not).
    void Get(std::u16string_view text, CCVString* out);

private:
    // Keys view the characters of the strings held (which the pool never changes).
    std::unordered_map<std::u16string_view, CCVString> m_texts;
};

// One pass of a record set over its columns.
class CFieldExchange {
public:
    enum class Op { ColumnList, Clear, Read, Write };

    explicit CFieldExchange(Op op) : m_op(op) {}
    Op GetOp() const { return m_op; }

    std::vector<std::string> m_names;  // ColumnList
    const CDbStatement* m_row = nullptr; // Read
    int m_column = 0;                  // Read: the next column index
    CTextPool* m_pool = nullptr;       // Read: shares the texts of pooled columns (may be NULL)
    std::vector<CDbValue> m_values;    // Write: one value per column
    bool m_tooLarge = false;           // Write: a value exceeds its column's size

private:
    Op m_op;
};

class CRecordsetWrapper {
public:
    static constexpr HRESULT kHrNotOpen = static_cast<HRESULT>(0x80040410u);
    // A text or byte block larger than its column holds: the row is not written.
    static constexpr HRESULT kHrValueTooLarge = static_cast<HRESULT>(0x80040411u);

    explicit CRecordsetWrapper(CDatabaseWrapper* db);
    virtual ~CRecordsetWrapper();
    CRecordsetWrapper(const CRecordsetWrapper&) = delete;
    CRecordsetWrapper& operator=(const CRecordsetWrapper&) = delete;

    // The bracketed table name ("[Catalog]"), or NULL for a record set that is always opened
    // with a statement of its own.
    virtual const char* GetDefaultSQL() const = 0;
    virtual void DoFieldExchange(CFieldExchange& fx) = 0;

    // Opens "SELECT <columns> FROM <table> <filter>" (the whole table when filter is NULL) and
    // reads the first row. S_OK (IsEOF tells whether there was one) or the error.
    HRESULT Open(const char* filter = nullptr, std::initializer_list<CDbValue> params = {});
    HRESULT Open(const char* filter, const std::vector<CDbValue>& params);
    // Opens a complete statement whose result columns are this record set's, in order.
    HRESULT OpenStatement(const char* sql, std::initializer_list<CDbValue> params = {});
    void Close();
    bool IsOpen() const { return m_open; }
    bool IsEOF() const { return m_eof; }
    // Reads the next row. S_OK or the error (the record set is then at its end).
    HRESULT MoveNext();
    // Texts of the columns exchanged with ExchangePooledText are taken from pool while reading
    // (NULL: each row's own). The pool must outlive the reads.
    void SetTextPool(CTextPool* pool) { m_pool = pool; }

    // Starts a new row with every member cleared.
    void AddNew();
    // Starts editing the current row (identified by its counter).
    void Edit();
    // Writes the added or edited row. For an added row GetNewId then gives its counter.
    HRESULT Update();
    LONG GetNewId() const { return m_newId; }

    // The connection's SQLite result of the last failed step.
    int GetLastSqliteResult() const { return m_lastRc; }

protected:
    static void ExchangeLong(CFieldExchange& fx, const char* name, LONG& value);
    static void ExchangeSingle(CFieldExchange& fx, const char* name, float& value);
    static void ExchangeDouble(CFieldExchange& fx, const char* name, double& value);
    // maxChars counts UTF-16 units, as the column sizes do.
    static void ExchangeText(CFieldExchange& fx, const char* name, CCVString& value, int maxChars);
    // A text column whose values repeat from row to row: read through the record set's pool.
    static void ExchangePooledText(CFieldExchange& fx, const char* name, CCVString& value, int maxChars);
    static void ExchangeBinary(CFieldExchange& fx, const char* name, std::vector<BYTE>& value, size_t maxBytes);
    // UTC seconds; 0 is stored as NULL and NULL reads as 0.
    static void ExchangeDate(CFieldExchange& fx, const char* name, INT64& value);
    // A size in bytes; -1 (not known) is stored as NULL and NULL reads as -1.
    static void ExchangeSize(CFieldExchange& fx, const char* name, INT64& value);

public:
    // A 16-byte GUID column: all zeros is written as NULL and NULL reads as all zeros.
    static void ExchangeGuid(CFieldExchange& fx, const char* name, GUID& value);

private:
    enum class Mode { None, Adding, Editing };
    std::vector<std::string> ColumnNames();
    HRESULT Fail(int rc);
    HRESULT ReadRow();

    CDatabaseWrapper* m_db;
    CDbStatement m_statement;
    bool m_open = false;
    bool m_eof = true;
    Mode m_mode = Mode::None;
    LONG m_editKey = 0;
    LONG m_newId = 0;
    int m_lastRc = 0;
    CTextPool* m_pool = nullptr;
};
