// A delimited table in a text file: tab-separated text and comma-separated values. It carries
// playlists and the rows of the library's text files; which columns mean what belongs to the
// callers.
//
// Format: one row per line, lines end in CR LF (a bare LF is taken as well when reading). Every
// written field is followed by the separator, so a written row reads field, separator, field,
// separator, ..., CR LF. The last line is read even without a line end, and lines of any length
// are read.
//
// Quoting: a field that would not read back as itself is wrapped in double quotes with each
// double quote inside doubled. With a comma separator that is a field holding a comma, a double
// quote, CR or LF; with any other separator a field holding the separator, CR or LF or starting
// with a double quote (so that plain quotes in tab-separated titles stay as they are). When
// reading, a field that starts with a double quote is read as quoted (separators and line ends
// inside count as text, a doubled quote gives one); a quote never closed is taken as plain text.
// GetField returns the field's text without the quoting.
//
// Text is ANSI (AnsiText.h): each line is decoded as UTF-8 when valid, else as Windows-1252;
// written text is UTF-8. A file being written goes to a temporary file that Close (or the
// destructor) renames over the target, so a failed save never leaves a half-written file.
//
// One object is used by one thread at a time.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "CCVString.h"
#include "CVectorArray.h"
#include "WinTypes.h"

class CAtomicFileWriter;
class CCVFile;

class CDelimitedTextFile {
public:
    // The row of a library item as the table functions see it: its text per library field id.
    class IRowItem {
    public:
        // *out = the item's text for the field id; FALSE when the item has no such field.
        virtual BOOL GetFieldText(WORD fieldId, CCVString* out) const = 0;
        virtual void SetFieldText(WORD fieldId, const CCVString& text) = 0;

    protected:
        ~IRowItem() = default;
    };
    // Where ReadCatalogRow puts an item into a category by the category's name.
    class ICategorySink {
    public:
        virtual BOOL AddItemToCategory(const CCVString& categoryName, IRowItem* item) = 0;

    protected:
        ~ICategorySink() = default;
    };

    // Library field ids of the columns WriteCatalogRow writes, in order.
    static constexpr WORD kFieldFileName = 4;
    static constexpr WORD kFieldCategories = 33;
    static constexpr int kCatalogColumnCount = 18;
    static const WORD kCatalogColumns[kCatalogColumnCount];

    // Separator tab. read: opens path and indexes its lines; open when both succeeded.
    // Otherwise: starts a file that replaces path when closed; open when the temporary file
    // could be created.
    CDelimitedTextFile(const CCVString& path, BOOL read);
    // Closes as Close does (a file being written is committed unless a write failed).
    virtual ~CDelimitedTextFile();
    CDelimitedTextFile(const CDelimitedTextFile&) = delete;
    CDelimitedTextFile& operator=(const CDelimitedTextFile&) = delete;

    BOOL IsOpen() const { return m_open; }
    // Writing: commits the file (TRUE when every write succeeded and the file replaced the
    // target; on FALSE the target is as it was). Reading: closes the file (TRUE). Afterwards the
    // object is closed. TRUE when it was not open.
    BOOL Close();

    // A comma switches on comma-style quoting (see the header comment). An empty separator or
    // one holding a double quote, CR or LF switches quoting off; an empty one makes each whole
    // line a single field.
    void SetSeparator(const CCVString& separator);
    const CCVString& GetSeparator() const { return m_separator; }

    // Records the byte offset and length of every line of the file from the start, the last
    // line also without a line end. FALSE when the file cannot be read or is not open for
    // reading; the index is then empty.
    BOOL BuildLineIndex();
    LONG GetLineCount() const { return m_lineStarts.GetSize(); }

    // Reads line number line into the line buffer. FALSE when not open, past the last line or
    // when the read fails (the buffer is then empty).
    BOOL ReadLineAt(LONG line);

    // The index of the next separator in text at or after from; with the file's own separator
    // and quoting on, separators inside a quoted field do not count. -1 when there is none,
    // when from is negative or past the end, or when separator is empty.
    LONG FindSeparator(const CCVString& text, LONG from, const CCVString& separator) const;

    // *out = field number index of the buffered line, without its quoting. FALSE (out emptied)
    // when no line is buffered, index is negative, the line has fewer fields or the field is
    // empty.
    BOOL GetField(LONG index, CCVString* out) const;
    // The number of fields of the buffered line; an empty field after the last separator does
    // not count (every written field is followed by the separator). 0 when no line is buffered.
    LONG GetFieldCount() const;
    // ReadLineAt(line) then field 0. FALSE when not open or either fails.
    BOOL GetFirstField(LONG line, CCVString* out);

    // Writes the text as it is (UTF-8). FALSE when not open for writing or a write failed.
    BOOL WriteText(const CCVString& text);
    // Writes the field (quoted when needed) and the separator. FALSE as WriteText.
    BOOL WriteField(const CCVString& text);
    // Writes CR LF. FALSE as WriteText.
    BOOL WriteLineEnd();
    // One row: the item's text for each column id through WriteField, then CR LF. A column the
    // item has no text for is written empty. FALSE when not open, columns is NULL with a
    // positive count, or a write fails.
    BOOL WriteRow(const IRowItem& item, const WORD columns[], int count);
    // The library's 18 columns (kCatalogColumns), column 33 holding categories, then CR LF.
    // FALSE when not open or a write fails.
    BOOL WriteCatalogRow(const IRowItem& item, const CCVString& categories);
    // Reads line number line into the item by the column ids: column 4 (the file name) is
    // passed over; a field that can be read puts the item into the named category (column 33,
    // when categories is not NULL) or sets the item's text for the column; a field that cannot
    // be read sets an empty text. FALSE when not open, item is NULL, columns is NULL with a
    // positive count or the line cannot be read; FALSE also when the category sink refused a
    // category (after every column was read).
    BOOL ReadCatalogRow(LONG line, IRowItem* item, ICategorySink* categories, const WORD columns[], int count);

private:
    [[nodiscard]] BOOL WriteBytes(std::string_view bytes);
    [[nodiscard]] BOOL Flush();
    bool QuotingOn() const { return m_quoting; }
    bool NeedsQuotes(std::u16string_view text) const;

    BOOL m_open = FALSE;
    BOOL m_reading = FALSE;
    std::unique_ptr<CCVFile> m_pFile;
    std::unique_ptr<CAtomicFileWriter> m_pWriter;
    HRESULT m_writeResult = S_OK;
    std::string m_writeBuffer;
    CCVString m_separator;
    bool m_quoting = false;
    // Byte offset and length (line end excluded) of every line.
    CVectorArray<ULONG> m_lineStarts;
    CVectorArray<ULONG> m_lineLengths;
    // The line ReadLineAt read, decoded; m_lineRead says whether one is buffered.
    std::u16string m_line;
    bool m_lineRead = false;
};

// Closes and frees a table file made with new; nothing for NULL.
void DeleteCsvFile(CDelimitedTextFile* file);
