/*
 * Turns one column list, the derived class's DoFieldExchange, into SELECT, INSERT and UPDATE
 * statements, and moves values between rows and member variables. Each pass carries a
 * CFieldExchange whose Op tells the Exchange functions whether to collect names, clear, read or
 * write. Names, result columns and bound values are matched by position alone, so DoFieldExchange
 * must visit the same columns in the same order in every pass, counter first. Open or
 * OpenStatement prepares a statement and reads its first row, MoveNext steps on, and AddNew or
 * Edit sets the mode without which Update refuses to write.
 */
#include "CRecordsetWrapper.h"

#include "CDatabaseWrapper.h"

CRecordsetWrapper::CRecordsetWrapper(CDatabaseWrapper* db) : m_db(db) {}

CRecordsetWrapper::~CRecordsetWrapper()
{
    Close();
}

// Drops a pending AddNew or Edit too, while the last result code and the last new key stay
// readable. Both ways of opening run this first, so an open that fails before its first step
// leaves the set closed and at its end.
void CRecordsetWrapper::Close()
{
    m_statement.Finalize();
    m_open = false;
    m_eof = true;
    m_mode = Mode::None;
}

// Sets the end mark with the error, so a loop that tests only IsEOF stops. E_FAIL replaces a
// mapped result that is not a failure, so an unexpected code cannot reach the caller as success.
HRESULT CRecordsetWrapper::Fail(int rc)
{
    m_lastRc = rc;
    m_eof = true;
    const HRESULT hr = CDatabaseWrapper::HResultFromSqlite(rc);
    return FAILED(hr) ? hr : E_FAIL;
}

std::vector<std::string> CRecordsetWrapper::ColumnNames()
{
    CFieldExchange fx(CFieldExchange::Op::ColumnList);
    DoFieldExchange(fx);
    return fx.m_names;
}

HRESULT CRecordsetWrapper::Open(const char* filter, std::initializer_list<CDbValue> params)
{
    return Open(filter, std::vector<CDbValue>(params));
}

HRESULT CRecordsetWrapper::Open(const char* filter, const std::vector<CDbValue>& params)
{
    Close();
    // A NULL table name means the set has no SELECT of its own and can be opened only through
    // OpenStatement.
    if (m_db == nullptr || !m_db->IsOpen() || GetDefaultSQL() == nullptr)
        return kHrNotOpen;
    // With columns A and B, table [Catalog] and the filter "WHERE A = ?", the text becomes "SELECT
    // A, B FROM [Catalog] WHERE A = ?".
    std::string sql = "SELECT ";
    const std::vector<std::string> names = ColumnNames();
    for (size_t i = 0; i < names.size(); ++i)
        sql += (i == 0 ? "" : ", ") + names[i];
    sql += " FROM ";
    sql += GetDefaultSQL();
    if (filter != nullptr) {
        sql += ' ';
        sql += filter;
    }
    const int rc = m_statement.Prepare(m_db->GetHandle(), sql.c_str(), params);
    if (rc != SQLITE_OK)
        return Fail(rc);
    // Set before the first step: a query without rows still counts as open, only at its end.
    m_open = true;
    return ReadRow();
}

HRESULT CRecordsetWrapper::OpenStatement(const char* sql, std::initializer_list<CDbValue> params)
{
    Close();
    if (m_db == nullptr || !m_db->IsOpen())
        return kHrNotOpen;
    const int rc = m_statement.Prepare(m_db->GetHandle(), sql, params);
    if (rc != SQLITE_OK)
        return Fail(rc);
    m_open = true;
    return ReadRow();
}

// Shared by both opens and MoveNext. Running out of rows is S_OK with the end mark set, and the
// members then keep the values of the row before.
HRESULT CRecordsetWrapper::ReadRow()
{
    const int rc = m_statement.Step();
    if (rc == SQLITE_DONE) {
        m_eof = true;
        return S_OK;
    }
    if (rc != SQLITE_ROW)
        return Fail(rc);
    m_eof = false;
    // A new exchange for each row starts m_column at 0 again.
    CFieldExchange fx(CFieldExchange::Op::Read);
    fx.m_row = &m_statement;
    fx.m_pool = m_pool;
    DoFieldExchange(fx);
    return S_OK;
}

HRESULT CRecordsetWrapper::MoveNext()
{
    // SQLite may run a finished statement again from the start when it is stepped once more, so
    // the end mark has to stop the stepping here.
    if (!m_open || m_eof)
        return S_OK;
    // The next row overwrites the members, so a pending edit is given up and Update answers
    // kHrNotOpen until the next AddNew or Edit.
    m_mode = Mode::None;
    return ReadRow();
}

void CRecordsetWrapper::AddNew()
{
    CFieldExchange fx(CFieldExchange::Op::Clear);
    DoFieldExchange(fx);
    m_mode = Mode::Adding;
}

// Uses a write pass just to learn the counter, which is the first value exchanged. The key is
// remembered now, so changing the counter member before Update does not change which row is
// written.
void CRecordsetWrapper::Edit()
{
    CFieldExchange fx(CFieldExchange::Op::Write);
    DoFieldExchange(fx);
    m_editKey = fx.m_values.empty() ? 0 : LONG(fx.m_values[0].integer);
    m_mode = Mode::Editing;
}

// Writes through a statement of its own, so the position in the open rows is not disturbed. The
// mode is reset only on success; after an error the members and the mode are still there for
// another Update.
HRESULT CRecordsetWrapper::Update()
{
    if (m_db == nullptr || !m_db->IsOpen() || GetDefaultSQL() == nullptr || m_mode == Mode::None)
        return kHrNotOpen;
    const std::vector<std::string> names = ColumnNames();
    CFieldExchange fx(CFieldExchange::Op::Write);
    DoFieldExchange(fx);
    // The write pass has only flagged an oversized value; this stops the write before any SQL is
    // prepared.
    if (fx.m_tooLarge)
        return kHrValueTooLarge;
    // The counter (first column) is never written.
    std::vector<CDbValue> values(fx.m_values.begin() + 1, fx.m_values.end());
    std::string sql;
    if (m_mode == Mode::Adding) {
        // Columns A, B, C with counter A give "INSERT INTO T (B, C) VALUES (?, ?) RETURNING A".
        sql = std::string("INSERT INTO ") + GetDefaultSQL() + " (";
        std::string marks;
        for (size_t i = 1; i < names.size(); ++i) {
            sql += (i == 1 ? "" : ", ") + names[i];
            marks += i == 1 ? "?" : ", ?";
        }
        sql += ") VALUES (" + marks + ") RETURNING " + names[0];
    } else {
        // The same columns give "UPDATE T SET B = ?, C = ? WHERE A = ?"; the key is appended to
        // the values last because its marker comes last.
        sql = std::string("UPDATE ") + GetDefaultSQL() + " SET ";
        for (size_t i = 1; i < names.size(); ++i)
            sql += (i == 1 ? "" : ", ") + names[i] + " = ?";
        sql += " WHERE " + names[0] + " = ?";
        values.emplace_back(m_editKey);
    }
    CDbStatement write;
    int rc = write.Prepare(m_db->GetHandle(), sql.c_str(), values);
    if (rc != SQLITE_OK) {
        m_lastRc = rc;
        return CDatabaseWrapper::HResultFromSqlite(rc);
    }
    rc = write.Step();
    // RETURNING delivers the new key as a result row, so a second step is needed to bring the
    // insert to SQLITE_DONE. An UPDATE gets there in one step, even when no row has the key.
    if (m_mode == Mode::Adding && rc == SQLITE_ROW) {
        m_newId = write.GetLong(0);
        rc = write.Step();
    }
    if (rc != SQLITE_DONE) {
        m_lastRc = rc;
        const HRESULT hr = CDatabaseWrapper::HResultFromSqlite(rc);
        return FAILED(hr) ? hr : E_FAIL;
    }
    m_mode = Mode::None;
    return S_OK;
}

// The pattern of all the Exchange functions: the name matters only when collecting columns,
// reading takes the column at m_column and advances it, and writing appends one value.
void CRecordsetWrapper::ExchangeLong(CFieldExchange& fx, const char* name, LONG& value)
{
    switch (fx.GetOp()) {
    case CFieldExchange::Op::ColumnList:
        fx.m_names.emplace_back(name);
        break;
    case CFieldExchange::Op::Clear:
        value = 0;
        break;
    case CFieldExchange::Op::Read:
        value = fx.m_row->GetLong(fx.m_column++);
        break;
    case CFieldExchange::Op::Write:
        fx.m_values.emplace_back(value);
        break;
    }
}

void CRecordsetWrapper::ExchangeSingle(CFieldExchange& fx, const char* name, float& value)
{
    switch (fx.GetOp()) {
    case CFieldExchange::Op::ColumnList:
        fx.m_names.emplace_back(name);
        break;
    case CFieldExchange::Op::Clear:
        value = 0.0f;
        break;
    case CFieldExchange::Op::Read:
        value = float(fx.m_row->GetDouble(fx.m_column++));
        break;
    case CFieldExchange::Op::Write:
        // Widening a float to double is exact, so the value reads back unchanged.
        fx.m_values.emplace_back(double(value));
        break;
    }
}

void CRecordsetWrapper::ExchangeDouble(CFieldExchange& fx, const char* name, double& value)
{
    switch (fx.GetOp()) {
    case CFieldExchange::Op::ColumnList:
        fx.m_names.emplace_back(name);
        break;
    case CFieldExchange::Op::Clear:
        value = 0.0;
        break;
    case CFieldExchange::Op::Read:
        value = fx.m_row->GetDouble(fx.m_column++);
        break;
    case CFieldExchange::Op::Write:
        fx.m_values.emplace_back(value);
        break;
    }
}

void CRecordsetWrapper::ExchangeText(CFieldExchange& fx, const char* name, CCVString& value, int maxChars)
{
    switch (fx.GetOp()) {
    case CFieldExchange::Op::ColumnList:
        fx.m_names.emplace_back(name);
        break;
    case CFieldExchange::Op::Clear:
        value.Empty();
        break;
    case CFieldExchange::Op::Read:
        value = fx.m_row->GetText(fx.m_column++);
        break;
    case CFieldExchange::Op::Write:
        // Text of exactly maxChars units still fits. Longer text is not cut; the value is appended
        // all the same to keep one value per column.
        if (value.GetLength() > maxChars)
            fx.m_tooLarge = true;
        fx.m_values.emplace_back(value);
        break;
    }
}

void CRecordsetWrapper::ExchangePooledText(CFieldExchange& fx, const char* name, CCVString& value, int maxChars)
{
    // Only reading with a pool set differs; the other passes, and reading without a pool, behave
    // as plain text.
    if (fx.GetOp() == CFieldExchange::Op::Read && fx.m_pool != nullptr) {
        fx.m_pool->Get(fx.m_row->GetTextView(fx.m_column++), &value);
        return;
    }
    ExchangeText(fx, name, value, maxChars);
}

void CTextPool::Get(std::u16string_view text, CCVString* out)
{
    if (text.empty()) {
        out->Empty();
        return;
    }
    auto found = m_texts.find(text);
    if (found == m_texts.end()) {
        // The key must view the held string's characters, since the caller's text may not outlive
        // the call. It is taken before the move, and stays valid because the characters do not
        // move with the string object.
        CCVString held(text);
        const std::u16string_view key = held.View();
        found = m_texts.emplace(key, std::move(held)).first;
    }
    *out = found->second;
}

void CRecordsetWrapper::ExchangeBinary(CFieldExchange& fx, const char* name, std::vector<BYTE>& value,
                                       size_t maxBytes)
{
    switch (fx.GetOp()) {
    case CFieldExchange::Op::ColumnList:
        fx.m_names.emplace_back(name);
        break;
    case CFieldExchange::Op::Clear:
        value.clear();
        break;
    case CFieldExchange::Op::Read:
        value = fx.m_row->GetBlob(fx.m_column++);
        break;
    case CFieldExchange::Op::Write:
        if (value.size() > maxBytes)
            fx.m_tooLarge = true;
        // An empty block is stored as NULL, as an unset binary column.
        fx.m_values.push_back(value.empty() ? CDbValue() : CDbValue(value));
        break;
    }
}

void CRecordsetWrapper::ExchangeDate(CFieldExchange& fx, const char* name, INT64& value)
{
    switch (fx.GetOp()) {
    case CFieldExchange::Op::ColumnList:
        fx.m_names.emplace_back(name);
        break;
    case CFieldExchange::Op::Clear:
        value = 0;
        break;
    case CFieldExchange::Op::Read:
        value = fx.m_row->GetInt64(fx.m_column++);
        break;
    case CFieldExchange::Op::Write:
        fx.m_values.push_back(CDbValue::FromDate(value));
        break;
    }
}

void CRecordsetWrapper::ExchangeSize(CFieldExchange& fx, const char* name, INT64& value)
{
    switch (fx.GetOp()) {
    case CFieldExchange::Op::ColumnList:
        fx.m_names.emplace_back(name);
        break;
    case CFieldExchange::Op::Clear:
        // Not 0, which is the real size of an empty file.
        value = -1;
        break;
    case CFieldExchange::Op::Read:
        // The NULL test and the read look at the same column, so the index advances once, after
        // both.
        value = fx.m_row->IsNull(fx.m_column) ? -1 : fx.m_row->GetInt64(fx.m_column);
        ++fx.m_column;
        break;
    case CFieldExchange::Op::Write:
        fx.m_values.push_back(value < 0 ? CDbValue() : CDbValue(value));
        break;
    }
}

void CRecordsetWrapper::ExchangeGuid(CFieldExchange& fx, const char* name, GUID& value)
{
    switch (fx.GetOp()) {
    case CFieldExchange::Op::ColumnList:
        fx.m_names.emplace_back(name);
        break;
    case CFieldExchange::Op::Clear:
        value = GUID_NULL;
        break;
    case CFieldExchange::Op::Read:
        value = fx.m_row->GetGuid(fx.m_column++);
        break;
    case CFieldExchange::Op::Write:
        fx.m_values.push_back(CDbValue::FromGuid(value));
        break;
    }
}
