// The connection to the library database: one SQLite 3 file, opened from a connect text of the
// form "Driver={<driver name>};Dbq=<path>;..." (both driver names the library has ever used
// open the same SQLite file). The value of a key may be put in braces, with "}}" standing for
// "}", so that a path may hold ';'.
//
// On open the file is checked before anything is written to it: a file that is not an SQLite
// database, or is damaged (truncated included), is refused with a clear result and left as it
// is. A missing file is created with permission 0600 (the write-ahead log and its index get the
// same bits from SQLite). The connection then runs in WAL mode with a busy timeout, so that a
// second connection (another process, a test) waits instead of failing at once.
//
// Transactions nest with a depth count: the outermost level is BEGIN IMMEDIATE ... COMMIT, the
// inner levels are savepoints, so an inner failure rolls back only its own part and an outer
// failure rolls back everything.
//
// Not locked: the catalog database object holds its lock around every use.
#pragma once

#include <sqlite3.h>

#include <initializer_list>

#include "CCVString.h"
#include "CDbStatement.h"
#include "WinTypes.h"

class CDatabaseWrapper {
public:
    // Open options.
    static constexpr DWORD kOptionExclusive = 1;
    static constexpr DWORD kOptionReadOnly = 2;
    static constexpr DWORD kOptionUseCursorLib = 4;
    static constexpr DWORD kOptionNoOdbcDialog = 8;

    static constexpr int kBusyTimeoutMs = 5000;

    // Results of a failed open (GetLastResult).
    static constexpr HRESULT kHrNotADatabase = static_cast<HRESULT>(0x80040401u); // not an SQLite file
    static constexpr HRESULT kHrCorrupt = static_cast<HRESULT>(0x80040402u);      // damaged or truncated
    static constexpr HRESULT kHrCannotOpen = static_cast<HRESULT>(0x80040403u);   // missing folder, access
    static constexpr HRESULT kHrUnknownDriver = static_cast<HRESULT>(0x80040404u); // connect text names no known driver
    static constexpr HRESULT kHrBusy = static_cast<HRESULT>(0x80040405u);          // locked by another connection
    static constexpr HRESULT kHrDatabaseError = static_cast<HRESULT>(0x80040406u); // any other SQLite error

    static constexpr const char16_t* kDriverName = u"Microsoft Access Driver (*.mdb)";
    static constexpr const char16_t* kDriverNameAlt = u"Driver do Microsoft Access (*.mdb)";

    CDatabaseWrapper() = default;
    // Closes the connection (an open transaction is rolled back by SQLite).
    virtual ~CDatabaseWrapper();
    CDatabaseWrapper(const CDatabaseWrapper&) = delete;
    CDatabaseWrapper& operator=(const CDatabaseWrapper&) = delete;

    // connect may start with "ODBC;" (any letter case), which is dropped; a non-empty dsn is
    // appended as ";DSN=<dsn>". The flags become options 1, 2 and 4; then OpenEx.
    virtual BOOL Open(const char16_t* dsn, BOOL exclusive, BOOL readOnly, const CCVString& connect, BOOL useCursorLib);
    // Opens the file named by the connect text's Dbq (see the header comment). FALSE with
    // GetLastResult set when the driver is unknown, the file cannot be opened or created, is
    // not a database or is damaged. Already open: FALSE.
    virtual BOOL OpenEx(const CCVString& connect, DWORD options);
    void Close();
    bool IsOpen() const { return m_db != nullptr; }
    bool IsReadOnly() const { return m_readOnly; }
    sqlite3* GetHandle() const { return m_db; }
    const CCVString& GetConnect() const { return m_connect; }

    // Runs a statement that returns no rows (any rows are stepped over). SQLite's result.
    int Execute(const char* sql, std::initializer_list<CDbValue> params = {});

    // Nested transactions (see the header comment). SQLite's result.
    int BeginTransaction();
    int CommitTransaction();
    int RollbackTransaction();
    int GetTransactionDepth() const { return m_depth; }

    // The result of the last failed open, S_OK after a successful one.
    HRESULT GetLastResult() const { return m_lastResult; }
    // SQLite's message of the connection's last error.
    CCVString GetLastErrorText() const;

    static HRESULT HResultFromSqlite(int rc);
    // The value of key (letters in any case) in a connect text; FALSE when it has none.
    static BOOL GetConnectValue(const CCVString& connect, const char16_t* key, CCVString* value);
    // value in braces, "}" doubled: safe inside a connect text whatever it holds.
    static CCVString QuoteConnectValue(const CCVString& value);

private:
    HRESULT OpenFile(const std::string& path, bool readOnly);
    HRESULT CheckDatabase();
    HRESULT Fail(HRESULT hr);

    sqlite3* m_db = nullptr;
    CCVString m_connect;
    bool m_readOnly = false;
    int m_depth = 0;
    HRESULT m_lastResult = S_OK;
};
