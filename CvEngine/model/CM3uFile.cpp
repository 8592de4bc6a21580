/*
 * Reads and writes M3U-style text line by line. OpenRead and OpenWrite first close whatever was
 * open, and Close puts the object back into its starting state for reuse. Written lines go to an
 * atomic writer, which Close commits only if no write failed. Reading collects blocks in a pending
 * buffer, from which ReadLine cuts lines, skipping empty ones and those that start with '#'.
 */
#include "CM3uFile.h"

#include <string_view>

#include "AnsiText.h"
#include "CAtomicFileWriter.h"

namespace {

// A tab ends a line like CR and LF, so text containing one would come back as two lines; WriteLine
// refuses it for that reason.
constexpr std::string_view kLineEndBytes("\r\n\t", 3);
constexpr std::string_view kUtf8Bom("\xEF\xBB\xBF", 3);

bool HasLineEndChar(std::u16string_view text)
{
    return text.find_first_of(u"\r\n\t") != std::u16string_view::npos;
}

} // namespace

CM3uFile::CM3uFile() = default;

CM3uFile::~CM3uFile()
{
    // Commits a file still being written. The result is lost here, so a caller who needs it must
    // call Close first.
    Close();
}

BOOL CM3uFile::Close()
{
    BOOL ok = TRUE;
    if (m_pWriter) {
        if (SUCCEEDED(m_writeResult))
            m_writeResult = m_pWriter->Commit();
        else
            m_pWriter->Abort();
        ok = SUCCEEDED(m_writeResult) ? TRUE : FALSE;
        m_pWriter.reset();
    }
    if (m_reading)
        m_file.Close();
    m_reading = FALSE;
    m_writeResult = S_OK;
    m_pending.clear();
    m_endReached = FALSE;
    m_atStart = TRUE;
    return ok;
}

void CM3uFile::Abandon()
{
    // Sends Close into its abort branch even if each write so far succeeded.
    if (m_pWriter)
        m_writeResult = E_ABORT;
    (void)Close();
}

BOOL CM3uFile::OpenRead(const CCVString& path)
{
    Close();
    if (m_file.Open(path, CCVFile::modeRead) != 0)
        return FALSE;
    m_reading = TRUE;
    return TRUE;
}

BOOL CM3uFile::OpenWrite(const CCVString& path)
{
    Close();
    auto writer = std::make_unique<CAtomicFileWriter>();
    if (FAILED(writer->Open(path)))
        return FALSE;
    // Handed over only once open, so after a failed Open the object stays closed.
    m_pWriter = std::move(writer);
    return TRUE;
}

BOOL CM3uFile::WriteLine(const CCVString& text)
{
    // A refused text does not touch m_writeResult: the lines already written can still be
    // committed.
    if (!m_pWriter || HasLineEndChar(text.View()))
        return FALSE;
    std::string bytes;
    // The reader drops a byte order mark at the start of the file: a first line that begins
    // with U+FEFF gets one in front, so that only the added one is dropped.
    if (m_atStart && !text.IsEmpty() && text.View()[0] == u'\uFEFF')
        bytes.assign(kUtf8Bom);
    m_atStart = FALSE;
    bytes += CvWideToAnsi(text.View());
    bytes += "\r\n";
    // The first failure sticks: later lines are not written and Close aborts.
    if (SUCCEEDED(m_writeResult))
        m_writeResult = m_pWriter->Write(bytes.data(), bytes.size());
    return SUCCEEDED(m_writeResult) ? TRUE : FALSE;
}

BOOL CM3uFile::WriteLineEnd()
{
    if (!m_pWriter)
        return FALSE;
    m_atStart = FALSE;
    if (SUCCEEDED(m_writeResult))
        m_writeResult = m_pWriter->Write("\r\n", 2);
    return SUCCEEDED(m_writeResult) ? TRUE : FALSE;
}

bool CM3uFile::ReadMore()
{
    if (m_endReached)
        return false;
    char window[kReadWindowBytes];
    const UINT got = m_file.Read(window, kReadWindowBytes);
    if (got == 0) {
        m_endReached = TRUE;
        return false;
    }
    m_pending.append(window, got);
    if (m_atStart && m_pending.size() >= kUtf8Bom.size()) {
        if (std::string_view(m_pending).substr(0, kUtf8Bom.size()) == kUtf8Bom)
            m_pending.erase(0, kUtf8Bom.size());
        m_atStart = FALSE;
    }
    return true;
}

// For "#x\r\na\tb" the first call skips the comment and returns "a", the second returns "b", the
// third FALSE with an empty *out.
BOOL CM3uFile::ReadLine(CCVString* out)
{
    if (out == nullptr)
        return FALSE;
    *out = CCVString();
    if (!m_reading)
        return FALSE;
    for (;;) {
        // A run of line-end bytes (also one split across reads) is one line end.
        const size_t start = m_pending.find_first_not_of(kLineEndBytes);
        if (start == std::string::npos) {
            m_pending.clear();
            if (!ReadMore())
                return FALSE;
            continue;
        }
        m_pending.erase(0, start);

        size_t searched = 0;
        size_t end = m_pending.find_first_of(kLineEndBytes);
        while (end == std::string::npos) {
            searched = m_pending.size();
            if (!ReadMore())
                break; // the last line has no line end: it is still a line
            end = m_pending.find_first_of(kLineEndBytes, searched);
        }
        const size_t length = end == std::string::npos ? m_pending.size() : end;
        const bool comment = m_pending[0] == '#';
        if (!comment)
            *out = CCVString(CvAnsiToWide(m_pending.data(), length));
        // The line end stays in the buffer; the next pass drops it together with any that follow.
        m_pending.erase(0, length);
        if (!comment)
            return TRUE;
    }
}
