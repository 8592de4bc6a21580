/*
 * Reads and writes separated text tables with optional quoting of fields. For reading, the
 * constructor scans the whole file once to index its lines; ReadLineAt then fetches and decodes
 * one line, which GetField and GetFieldCount split on demand. For writing, encoded fields gather
 * in a buffer that goes block by block to an atomic writer, and Close commits the result or aborts
 * it after a failure. FieldEnd decides where a field stops for both indexing and splitting, so the
 * two agree on quoted separators and line breaks.
 */
#include "CDelimitedTextFile.h"

#include <cstdint>
#include <limits>

#include "AnsiText.h"
#include "CAtomicFileWriter.h"
#include "CCVFile.h"

// ReadCatalogRow matches fields to columns by position alone, so a reader of these rows must pass
// its columns in this same order.
const WORD CDelimitedTextFile::kCatalogColumns[kCatalogColumnCount] = {
    4, 1, 3, 2, 256, 5, 6, 768, 2560, 33, 15, 1792, 2048, 2304, 9, 10, 11, 12};

namespace {

// Written text is collected and handed to the file in blocks of about this size.
constexpr size_t kWriteBlockBytes = 64 * 1024;
constexpr UINT kReadBlockBytes = 64 * 1024;

// Where the field that starts at start ends: the index of the separator after it, of the line
// end (with stopAtNewline) or text.size(). A field starting with a quote (quoting on) runs to
// its closing quote first; when that quote never comes the field is scanned as plain text.
template <class Ch>
size_t FieldEnd(std::basic_string_view<Ch> text, size_t start, std::basic_string_view<Ch> sep, bool quoting,
                bool stopAtNewline)
{
    const size_t n = text.size();
    size_t i = start;
    if (quoting && i < n && text[i] == Ch('"')) {
        size_t j = i + 1;
        bool closed = false;
        while (j < n) {
            if (text[j] == Ch('"')) {
                // A doubled quote stands for one literal quote and does not close the field: in
                // "a""b" the pair at 2 and 3 is skipped and the quote at 5 closes.
                if (j + 1 < n && text[j + 1] == Ch('"')) {
                    j += 2;
                    continue;
                }
                ++j;
                closed = true;
                break;
            }
            ++j;
        }
        if (closed)
            i = j;
    }
    // Text between a closing quote and the next separator still belongs to the field. Without a
    // closing quote, i is still at start and separators after the opening quote count again.
    for (; i < n; ++i) {
        if (stopAtNewline && text[i] == Ch('\n'))
            return i;
        if (!sep.empty() && text.compare(i, sep.size(), sep) == 0)
            return i;
    }
    return n;
}

// The text of the field [start, end) without its quoting.
std::u16string FieldText(std::u16string_view text, size_t start, size_t end, bool quoting)
{
    std::u16string out;
    size_t i = start;
    if (quoting && i < end && text[i] == u'"') {
        // FieldEnd went past the closing quote only when there is one before end.
        size_t j = i + 1;
        std::u16string inner;
        bool closed = false;
        while (j < end) {
            if (text[j] == u'"') {
                if (j + 1 < end && text[j + 1] == u'"') {
                    inner += u'"';
                    j += 2;
                    continue;
                }
                ++j;
                closed = true;
                break;
            }
            inner += text[j++];
        }
        if (closed) {
            out = std::move(inner);
            i = j;
        }
    }
    // Adds what follows the closing quote, so "a"b yields ab. If no quote closed, i is still start
    // and the whole field is taken, its opening quote included.
    out.append(text.substr(i, end - i));
    return out;
}

} // namespace

CDelimitedTextFile::CDelimitedTextFile(const CCVString& path, BOOL read) : m_separator(u"\t")
{
    // Derives m_quoting from the separator, which BuildLineIndex needs below; m_reading must
    // likewise be set before that call.
    SetSeparator(m_separator);
    m_reading = read;
    if (read) {
        m_pFile = std::make_unique<CCVFile>();
        if (m_pFile->Open(path, CCVFile::modeRead) == 0 && BuildLineIndex())
            m_open = TRUE;
        else
            m_pFile.reset();
    } else {
        auto writer = std::make_unique<CAtomicFileWriter>();
        if (SUCCEEDED(writer->Open(path))) {
            m_pWriter = std::move(writer);
            m_open = TRUE;
        }
    }
}

CDelimitedTextFile::~CDelimitedTextFile()
{
    // Destroying a writer therefore commits its output too, but the result is lost; a caller that
    // needs it must call Close itself.
    Close();
}

void DeleteCsvFile(CDelimitedTextFile* file)
{
    delete file;
}

BOOL CDelimitedTextFile::Close()
{
    BOOL ok = TRUE;
    if (m_pWriter) {
        // The buffered tail has to reach the writer before Commit. Flush also reports earlier
        // write failures, so a file with a lost block is aborted, not committed.
        if (Flush())
            m_writeResult = m_pWriter->Commit();
        else
            m_pWriter->Abort();
        ok = SUCCEEDED(m_writeResult) ? TRUE : FALSE;
        m_pWriter.reset();
    }
    if (m_pFile) {
        m_pFile->Close();
        m_pFile.reset();
    }
    m_open = FALSE;
    m_writeBuffer.clear();
    m_lineStarts.RemoveAll();
    m_lineLengths.RemoveAll();
    m_line.clear();
    m_lineRead = false;
    return ok;
}

void CDelimitedTextFile::SetSeparator(const CCVString& separator)
{
    m_separator = separator;
    const std::u16string_view sep = separator.View();
    // A separator containing a quote or line break character would make quoted text ambiguous, so
    // quoting is off for it, as it is for an empty one.
    m_quoting = !sep.empty() && sep.find_first_of(u"\"\r\n") == std::u16string_view::npos;
}

BOOL CDelimitedTextFile::BuildLineIndex()
{
    m_lineStarts.RemoveAll();
    m_lineLengths.RemoveAll();
    m_line.clear();
    m_lineRead = false;
    if (!m_pFile || !m_reading)
        return FALSE;

    // Offsets are kept as 32-bit values: a file must fit them.
    const INT64 length = m_pFile->GetLength();
    if (length < 0 || length > INT64(std::numeric_limits<ULONG>::max()))
        return FALSE;
    if (m_pFile->SeekToBegin() != 0)
        return FALSE;
    std::string bytes;
    bytes.reserve(size_t(length));
    std::string block(kReadBlockBytes, '\0');
    for (;;) {
        const UINT got = m_pFile->Read(block.data(), kReadBlockBytes);
        if (got == 0)
            break;
        bytes.append(block.data(), got);
        if (bytes.size() > size_t(length))
            return FALSE; // the file grew while being read
    }

    // Separators and quotes are ASCII, and in UTF-8 and Windows-1252 alike an ASCII byte is
    // always that character, so the lines can be found on the bytes before decoding.
    const std::string sepBytes = CvWideToAnsi(m_separator.View());
    const std::string_view text(bytes);
    const std::string_view sep(sepBytes);
    size_t lineStart = 0;
    size_t pos = 0;
    // pos may equal the size when the file ends in a separator without a line end; the extra pass
    // is what records that last line. After a final line break, lineStart equals the size and no
    // empty line is added.
    while (pos <= text.size()) {
        const size_t end = FieldEnd(text, pos, sep, m_quoting, true);
        if (end == text.size()) {
            if (lineStart < text.size()) {
                m_lineStarts.Add(ULONG(lineStart));
                m_lineLengths.Add(ULONG(text.size() - lineStart));
            }
            break;
        }
        if (text[end] == '\n') {
            size_t contentEnd = end;
            // The bound keeps an empty line from looking at the byte before its own start, which
            // at the top of the file would be outside the text.
            if (contentEnd > lineStart && text[contentEnd - 1] == '\r')
                --contentEnd;
            // Lengths exclude the line break: with a tab separator, a, tab, b, CR, LF, c gives
            // starts 0 and 5 with lengths 3 and 1.
            m_lineStarts.Add(ULONG(lineStart));
            m_lineLengths.Add(ULONG(contentEnd - lineStart));
            pos = lineStart = end + 1;
        } else {
            pos = end + sep.size();
        }
    }
    return TRUE;
}

BOOL CDelimitedTextFile::ReadLineAt(LONG line)
{
    // Cleared before any check, so that after a failed read GetField and GetFieldCount do not
    // answer from the previous line.
    m_line.clear();
    m_lineRead = false;
    if (!m_open || !m_pFile || line < 0 || line >= m_lineStarts.GetSize())
        return FALSE;
    const ULONG start = m_lineStarts[line];
    const ULONG length = m_lineLengths[line];
    if (m_pFile->Seek(INT64(start), 0) != INT64(start))
        return FALSE;
    std::string bytes(length, '\0');
    if (length > 0 && m_pFile->Read(bytes.data(), length) != length)
        return FALSE;
    m_line = CvAnsiToWide(bytes);
    m_lineRead = true;
    return TRUE;
}

LONG CDelimitedTextFile::FindSeparator(const CCVString& text, LONG from, const CCVString& separator) const
{
    const std::u16string_view view = text.View();
    const std::u16string_view sep = separator.View();
    if (from < 0 || size_t(from) >= view.size() || sep.empty())
        return -1;
    // Quoting applies only to the separator it was derived for; any other search text is found
    // literally, even inside quotes.
    if (!(m_quoting && separator == m_separator)) {
        const size_t found = view.find(sep, size_t(from));
        return found == std::u16string_view::npos ? -1 : LONG(found);
    }
    // The quoting state depends on the fields before from, so walk from the line's start.
    size_t pos = 0;
    for (;;) {
        const size_t end = FieldEnd(view, pos, sep, true, false);
        if (end == view.size())
            return -1;
        // The end of the field that holds from, or from itself if it is a separator. For "a, tab,
        // b", tab, c and from 2, the quoted tab at 2 is passed over and 5 is returned.
        if (end >= size_t(from))
            return LONG(end);
        pos = end + sep.size();
    }
}

BOOL CDelimitedTextFile::GetField(LONG index, CCVString* out) const
{
    if (out == nullptr)
        return FALSE;
    *out = CCVString();
    if (!m_lineRead || index < 0)
        return FALSE;
    const std::u16string_view text(m_line);
    const std::u16string_view sep = m_separator.View();
    size_t pos = 0;
    for (LONG k = 0;; ++k) {
        const size_t end = FieldEnd(text, pos, sep, m_quoting, false);
        if (k == index) {
            // An empty unquoted field gives the same FALSE as an index past the last field. A
            // quoted empty field spans two characters, so it gives TRUE with empty text.
            if (end == pos)
                return FALSE;
            *out = CCVString(FieldText(text, pos, end, m_quoting));
            return TRUE;
        }
        if (end == text.size())
            return FALSE;
        pos = end + sep.size();
    }
}

LONG CDelimitedTextFile::GetFieldCount() const
{
    if (!m_lineRead)
        return 0;
    const std::u16string_view text(m_line);
    const std::u16string_view sep = m_separator.View();
    size_t pos = 0;
    for (LONG k = 0;; ++k) {
        const size_t end = FieldEnd(text, pos, sep, m_quoting, false);
        // Nothing after the last separator is not counted as a field, which suits rows written by
        // WriteField: a, tab, b, tab counts 2, while a, tab, tab, b counts 3.
        if (end == text.size())
            return end == pos ? k : k + 1;
        pos = end + sep.size();
    }
}

BOOL CDelimitedTextFile::GetFirstField(LONG line, CCVString* out)
{
    if (out != nullptr)
        *out = CCVString();
    if (!m_open || !ReadLineAt(line))
        return FALSE;
    // The line stays current, so its other fields can be read with GetField afterwards.
    return GetField(0, out);
}

BOOL CDelimitedTextFile::Flush()
{
    // A failed result sticks: no later block is written, so the output cannot continue after a
    // gap. The buffer is dropped either way.
    if (m_pWriter && SUCCEEDED(m_writeResult) && !m_writeBuffer.empty())
        m_writeResult = m_pWriter->Write(m_writeBuffer.data(), m_writeBuffer.size());
    m_writeBuffer.clear();
    return SUCCEEDED(m_writeResult) ? TRUE : FALSE;
}

BOOL CDelimitedTextFile::WriteBytes(std::string_view bytes)
{
    if (!m_open || !m_pWriter || FAILED(m_writeResult))
        return FALSE;
    // TRUE may only mean that the bytes were buffered; a write error can surface in a later call
    // or in Close.
    m_writeBuffer.append(bytes);
    if (m_writeBuffer.size() >= kWriteBlockBytes)
        return Flush();
    return TRUE;
}

BOOL CDelimitedTextFile::WriteText(const CCVString& text)
{
    // Goes out as it is, without quoting or a separator.
    return WriteBytes(CvWideToAnsi(text.View()));
}

BOOL CDelimitedTextFile::WriteLineEnd()
{
    return WriteBytes("\r\n");
}

bool CDelimitedTextFile::NeedsQuotes(std::u16string_view text) const
{
    if (!m_quoting || text.empty())
        return false;
    // Unquoted, a line feed would split the row when the file is indexed again, and a carriage
    // return at the row's end would be stripped as part of the line break.
    if (text.find_first_of(u"\r\n") != std::u16string_view::npos)
        return true;
    if (text.find(m_separator.View()) != std::u16string_view::npos)
        return true;
    // With a comma, a quote anywhere forces quoting; with other separators only a leading one
    // does, because FieldEnd treats a quote as special only at the start of a field.
    if (m_separator.View() == u",")
        return text.find(u'"') != std::u16string_view::npos;
    return text.front() == u'"';
}

BOOL CDelimitedTextFile::WriteField(const CCVString& text)
{
    const std::u16string_view view = text.View();
    std::u16string field;
    if (NeedsQuotes(view)) {
        field.reserve(view.size() + 2);
        field += u'"';
        for (const char16_t c : view) {
            if (c == u'"')
                field += u'"';
            field += c;
        }
        field += u'"';
    } else {
        field.assign(view);
    }
    // Every field is followed by the separator, the last one included. With a comma, a"b is
    // written as "a""b" and then the comma.
    field.append(m_separator.View());
    return WriteBytes(CvWideToAnsi(field));
}

BOOL CDelimitedTextFile::WriteRow(const IRowItem& item, const WORD columns[], int count)
{
    if (!m_open || !m_pWriter || (columns == nullptr && count > 0))
        return FALSE;
    for (int i = 0; i < count; ++i) {
        CCVString text;
        // A column without text still writes an empty field, which keeps the later columns in
        // position.
        if (!item.GetFieldText(columns[i], &text))
            text = CCVString();
        // Failure here means m_writeResult has failed, so Close will abort the file and the
        // partial row is never committed.
        if (!WriteField(text))
            return FALSE;
    }
    return WriteLineEnd();
}

BOOL CDelimitedTextFile::WriteCatalogRow(const IRowItem& item, const CCVString& categories)
{
    if (!m_open || !m_pWriter)
        return FALSE;
    for (const WORD column : kCatalogColumns) {
        CCVString text;
        // Category text comes from the caller; the item is not asked for it.
        if (column == kFieldCategories)
            text = categories;
        else if (!item.GetFieldText(column, &text))
            text = CCVString();
        if (!WriteField(text))
            return FALSE;
    }
    return WriteLineEnd();
}

BOOL CDelimitedTextFile::ReadCatalogRow(LONG line, IRowItem* item, ICategorySink* categories, const WORD columns[],
                                        int count)
{
    if (!m_open || item == nullptr || (columns == nullptr && count > 0) || !ReadLineAt(line))
        return FALSE;
    BOOL result = TRUE;
    for (int i = 0; i < count; ++i) {
        const WORD column = columns[i];
        // The item's file name is left alone, but its field still occupies position i in the line.
        if (column == kFieldFileName)
            continue;
        CCVString text;
        // Empty and absent fields both land here, so a short line clears the remaining listed
        // columns instead of keeping old values. An empty category field is cleared on the item
        // and does not reach the sink.
        if (!GetField(i, &text)) {
            item->SetFieldText(column, CCVString());
        } else if (column == kFieldCategories) {
            if (categories != nullptr && !categories->AddItemToCategory(text, item))
                result = FALSE; // the other columns are still read
        } else {
            item->SetFieldText(column, text);
        }
    }
    return result;
}
