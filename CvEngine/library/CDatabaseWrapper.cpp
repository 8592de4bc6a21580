/*
 * Opens an SQLite file in a fixed order: the connect text yields driver and path, a missing file
 * is created, read-only queries check the contents, and after that a writable connection is
 * switched to WAL. Failures inside OpenFile go through Fail, which closes the handle, so a
 * half-opened connection is not left behind. The transaction methods share m_depth and compare it
 * with SQLite's autocommit state, because SQLite can end a transaction on its own. Opening reports
 * HRESULT values, while statements and transactions return SQLite's codes.
 */
#include "CDatabaseWrapper.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "Utf.h"

namespace {

// Folds the letters A to Z alone; other characters must match exactly. "odbc;Driver" starts with
// "ODBC;", but a text shorter than the prefix never matches.
bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char16_t a = text[i], b = prefix[i];
        if (a >= u'A' && a <= u'Z')
            a = char16_t(a - u'A' + u'a');
        if (b >= u'A' && b <= u'Z')
            b = char16_t(b - u'A' + u'a');
        if (a != b)
            return false;
    }
    return true;
}

} // namespace

CDatabaseWrapper::~CDatabaseWrapper()
{
    Close();
}

void CDatabaseWrapper::Close()
{
    // The v2 form accepts a connection that still has unfinished statements and frees it once the
    // last is finalized. OpenFile depends on this: it can call Fail while its journal mode
    // statement is still alive.
    if (m_db != nullptr)
        sqlite3_close_v2(m_db);
    m_db = nullptr;
    m_depth = 0;
}

HRESULT CDatabaseWrapper::HResultFromSqlite(int rc)
{
    // Extended codes carry the basic code in their low byte. SQLITE_BUSY_SNAPSHOT, 517, gives 517
    // & 0xFF = 5, which is SQLITE_BUSY.
    switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
        return S_OK;
    case SQLITE_NOTADB:
        return kHrNotADatabase;
    case SQLITE_CORRUPT:
        return kHrCorrupt;
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_READONLY:
        return kHrCannotOpen;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return kHrBusy;
    case SQLITE_NOMEM:
        return E_OUTOFMEMORY;
    default:
        return kHrDatabaseError;
    }
}

// Walks the text one "name=value" pair at a time and returns the first match, so a repeated key
// keeps its first value. A key with an empty value counts as found.
BOOL CDatabaseWrapper::GetConnectValue(const CCVString& connect, const char16_t* key, CCVString* value)
{
    const std::u16string_view text = connect.View();
    const std::u16string_view wanted(key);
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t eq = text.find(u'=', pos);
        if (eq == std::u16string_view::npos)
            return FALSE;
        std::u16string_view name = text.substr(pos, eq - pos);
        while (!name.empty() && name.front() == u' ')
            name.remove_prefix(1);
        std::u16string parsed;
        size_t next = eq + 1;
        // Braces count just when they directly follow the '='. The value "{/a;b}}c}" is read as
        // "/a;b}c": the semicolon is kept and the doubled brace becomes one.
        if (next < text.size() && text[next] == u'{') {
            // Braced value: "}}" is one "}", a single "}" ends it.
            ++next;
            while (next < text.size()) {
                if (text[next] == u'}') {
                    if (next + 1 < text.size() && text[next + 1] == u'}') {
                        parsed += u'}';
                        next += 2;
                        continue;
                    }
                    ++next;
                    break;
                }
                parsed += text[next++];
            }
            // Whatever stands between the closing brace and the next semicolon is dropped.
            const size_t semi = text.find(u';', next);
            next = semi == std::u16string_view::npos ? text.size() : semi + 1;
        } else {
            const size_t semi = text.find(u';', next);
            const size_t end = semi == std::u16string_view::npos ? text.size() : semi;
            parsed = std::u16string(text.substr(next, end - next));
            next = semi == std::u16string_view::npos ? text.size() : semi + 1;
        }
        // The equal length turns the prefix test into a comparison of whole names, so "Dbq2" does
        // not match "Dbq".
        if (name.size() == wanted.size() && StartsWithNoCase(name, wanted)) {
            if (value != nullptr)
                *value = CCVString(std::u16string_view(parsed));
            return TRUE;
        }
        pos = next;
    }
    return FALSE;
}

CCVString CDatabaseWrapper::QuoteConnectValue(const CCVString& value)
{
    std::u16string out = u"{";
    for (char16_t c : value.View()) {
        out += c;
        if (c == u'}')
            out += u'}';
    }
    out += u'}';
    return CCVString(std::u16string_view(out));
}

BOOL CDatabaseWrapper::Open(const char16_t* dsn, BOOL exclusive, BOOL readOnly, const CCVString& connect,
                            BOOL useCursorLib)
{
    CCVString text = connect;
    // If the prefix stayed, GetConnectValue would read everything up to the first '=' as one name,
    // "ODBC;Driver", and would not find the driver.
    if (StartsWithNoCase(text.View(), u"ODBC;"))
        text = text.Mid(5, text.GetLength() - 5);
    if (dsn != nullptr && dsn[0] != 0) {
        text.Append(u";DSN=");
        text.Append(dsn);
    }
    DWORD options = 0;
    if (exclusive)
        options |= kOptionExclusive;
    if (readOnly)
        options |= kOptionReadOnly;
    if (useCursorLib)
        options |= kOptionUseCursorLib;
    return OpenEx(text, options);
}

HRESULT CDatabaseWrapper::Fail(HRESULT hr)
{
    // Closing also covers a failed sqlite3_open_v2, which usually still hands out a handle that
    // must be closed. Afterwards OpenEx can be tried again, but GetLastErrorText has no connection
    // to ask and returns an empty text.
    Close();
    m_lastResult = hr;
    return hr;
}

BOOL CDatabaseWrapper::OpenEx(const CCVString& connect, DWORD options)
{
    // The existing connection and the last result stay as they are.
    if (m_db != nullptr)
        return FALSE;
    CCVString driver, path;
    if (!GetConnectValue(connect, u"Driver", &driver) || !GetConnectValue(connect, u"Dbq", &path) || path.IsEmpty()) {
        m_lastResult = kHrUnknownDriver;
        return FALSE;
    }
    // GetConnectValue has removed one pair of braces. A name that was in braces before it was
    // quoted, "{{Name}}}" in the connect text, arrives as "{Name}" and loses its second pair here.
    CCVString bare = driver;
    if (bare.GetLength() >= 2 && bare.GetAt(0) == u'{' && bare.GetAt(bare.GetLength() - 1) == u'}')
        bare = bare.Mid(1, bare.GetLength() - 2);
    if (!bare.Equals(kDriverName) && !bare.Equals(kDriverNameAlt)) {
        m_lastResult = kHrUnknownDriver;
        return FALSE;
    }
    m_connect = connect;
    m_readOnly = (options & kOptionReadOnly) != 0;
    return SUCCEEDED(OpenFile(path.ToUtf8(), m_readOnly)) ? TRUE : FALSE;
}

HRESULT CDatabaseWrapper::OpenFile(const std::string& path, bool readOnly)
{
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode))
            return Fail(kHrCannotOpen);
    } else {
        // A missing file is the one case that goes on, and just for a writable open. Other errors,
        // such as a denied folder, end here.
        if (errno != ENOENT || readOnly)
            return Fail(kHrCannotOpen);
        // Created here so that the file never exists with wider permissions.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        // EEXIST means somebody else created the file since the stat call; that file is then
        // opened and checked like an existing one.
        if (fd < 0 && errno != EEXIST)
            return Fail(kHrCannotOpen);
        if (fd >= 0)
            ::close(fd);
    }

    // The connection is only ever used under its owner's lock, so SQLite's own lock per call
    // (every column read of every row of a 100,000-item load) is left out.
    const int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX;
    // SQLITE_OPEN_CREATE is left out, so SQLite does not create the file itself and the
    // permissions set above hold.
    int rc = sqlite3_open_v2(path.c_str(), &m_db, flags, nullptr);
    if (rc != SQLITE_OK)
        return Fail(HResultFromSqlite(rc) == kHrDatabaseError ? kHrCannotOpen : HResultFromSqlite(rc));
    sqlite3_extended_result_codes(m_db, 1);
    // Set before the checks, so that they too wait for another connection's lock.
    sqlite3_busy_timeout(m_db, kBusyTimeoutMs);

    // Read-only checks first: nothing is written to a file that is not a sound database.
    const HRESULT hr = CheckDatabase();
    if (FAILED(hr))
        return Fail(hr);

    if (!readOnly) {
        ::chmod(path.c_str(), 0600);
        // A new file keeps its text in UTF-16, the system's own text form, so every text (a
        // lone surrogate included) comes back unit for unit. Fixed before the first write.
        if (stat(path.c_str(), &st) == 0 && st.st_size == 0) {
            rc = Execute("PRAGMA encoding = 'UTF-16le'");
            if (rc != SQLITE_OK)
                return Fail(HResultFromSqlite(rc));
        }
        CDbStatement mode;
        rc = mode.Prepare(m_db, "PRAGMA journal_mode=WAL");
        if (rc == SQLITE_OK)
            rc = mode.Step();
        if (rc != SQLITE_ROW)
            return Fail(HResultFromSqlite(rc));
        mode.Finalize();
        // In WAL mode NORMAL keeps the database consistent after any crash; a process killed
        // mid-change loses only its uncommitted transaction.
        rc = Execute("PRAGMA synchronous=NORMAL");
        if (rc != SQLITE_OK)
            return Fail(HResultFromSqlite(rc));
    }
    m_lastResult = S_OK;
    return S_OK;
}

HRESULT CDatabaseWrapper::CheckDatabase()
{
    // Reading the schema version makes SQLite read the file header, which tells a file that is no
    // database from a damaged one. An empty file passes, as SQLite takes it for an empty database.
    CDbStatement check;
    int rc = check.Prepare(m_db, "PRAGMA schema_version");
    if (rc == SQLITE_OK)
        rc = check.Step();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        return HResultFromSqlite(rc);
    // Goes through the whole file and stops at the first problem, so opening takes longer as the
    // library grows. A sound file gives the single row "ok"; no row at all is treated as damage.
    rc = check.Prepare(m_db, "PRAGMA quick_check(1)");
    if (rc == SQLITE_OK)
        rc = check.Step();
    if (rc != SQLITE_ROW)
        return rc == SQLITE_DONE ? kHrCorrupt : HResultFromSqlite(rc);
    if (!check.GetText(0).Equals(u"ok"))
        return kHrCorrupt;
    return S_OK;
}

int CDatabaseWrapper::Execute(const char* sql, std::initializer_list<CDbValue> params)
{
    if (m_db == nullptr)
        return SQLITE_MISUSE;
    CDbStatement statement;
    int rc = statement.Prepare(m_db, sql, params);
    if (rc != SQLITE_OK)
        return rc;
    do {
        rc = statement.Step();
    } while (rc == SQLITE_ROW);
    // SQLITE_DONE becomes SQLITE_OK, so callers have one success value to compare with.
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

int CDatabaseWrapper::BeginTransaction()
{
    if (m_db == nullptr)
        return SQLITE_MISUSE;
    if (m_depth > 0 && sqlite3_get_autocommit(m_db))
        m_depth = 0; // SQLite ended the transaction itself after an error
    int rc;
    if (m_depth == 0) {
        // Takes the write lock at once, so a wait for another writer happens here and not at the
        // first change inside the transaction.
        rc = Execute("BEGIN IMMEDIATE");
    } else {
        // Savepoints are named after the depth before the increase: the second level is cv_level_1
        // and leaves m_depth at 2. Commit and rollback therefore use m_depth - 1.
        const std::string sql = "SAVEPOINT cv_level_" + std::to_string(m_depth);
        rc = Execute(sql.c_str());
    }
    if (rc == SQLITE_OK)
        ++m_depth;
    return rc;
}

int CDatabaseWrapper::CommitTransaction()
{
    if (m_db == nullptr || m_depth == 0)
        return SQLITE_MISUSE;
    if (sqlite3_get_autocommit(m_db)) {
        m_depth = 0;
        return SQLITE_ABORT; // already rolled back by SQLite: nothing of it can be committed
    }
    int rc;
    if (m_depth == 1) {
        rc = Execute("COMMIT");
    } else {
        const std::string sql = "RELEASE cv_level_" + std::to_string(m_depth - 1);
        rc = Execute(sql.c_str());
    }
    // A failed commit keeps the depth, so the level is still open and the caller can commit again
    // or roll back.
    if (rc == SQLITE_OK)
        --m_depth;
    return rc;
}

int CDatabaseWrapper::RollbackTransaction()
{
    if (m_db == nullptr || m_depth == 0)
        return SQLITE_MISUSE;
    // SQLite has undone everything already, so the depth drops to 0 for all levels at once. If
    // this was an inner level, the outer CommitTransaction then returns SQLITE_MISUSE instead of
    // reporting success.
    if (sqlite3_get_autocommit(m_db)) {
        m_depth = 0;
        return SQLITE_OK;
    }
    int rc;
    if (m_depth == 1) {
        rc = Execute("ROLLBACK");
    } else {
        const std::string level = "cv_level_" + std::to_string(m_depth - 1);
        // ROLLBACK TO undoes the changes but leaves the savepoint in place; RELEASE removes it, so
        // that the name is free for the next level of that depth.
        rc = Execute(("ROLLBACK TO " + level).c_str());
        if (rc == SQLITE_OK)
            rc = Execute(("RELEASE " + level).c_str());
    }
    // Unlike in a commit, the level counts as closed whatever the result was.
    --m_depth;
    return rc;
}

CCVString CDatabaseWrapper::GetLastErrorText() const
{
    if (m_db == nullptr)
        return CCVString();
    // The message belongs to SQLite and may be replaced by the next call on the connection, so it
    // is converted at once.
    return CCVString(std::u16string_view(Utf8ToUtf16(sqlite3_errmsg(m_db))));
}
