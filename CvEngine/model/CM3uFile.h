// A line list of file paths: M3U playlists and plain text lists. One path per line; lines
// starting with '#' are comments (M3U directives) and are passed over when reading.
//
// Reading: bytes are split into lines at CR, LF and TAB (a tab ends a line, as lists written by
// older programs separate entries with tabs); every run of those bytes counts as one line end,
// so empty lines never come back. The last line is returned even without a line end, and a line
// is returned whole whatever its length. A UTF-8 byte order mark at the start is skipped. Each
// line is decoded as ANSI text (UTF-8 when valid, else Windows-1252, AnsiText.h); paths are
// returned as written, with '/' or '\\' separators (CCVFile's helpers take both apart).
//
// Writing: lines are written as UTF-8 with CR LF into a temporary file that Close renames over
// the target (CAtomicFileWriter), so a failed save never leaves a half-written list. Lines are
// written whole (no length cut); a text holding CR, LF or TAB is refused, since it would read
// back as several lines.
//
// One object is used by one thread at a time.
#pragma once

#include <memory>
#include <string>

#include "CCVFile.h"
#include "CCVString.h"
#include "WinTypes.h"

class CAtomicFileWriter;

class CM3uFile {
public:
    // Size of one read from the file; lines longer than this are assembled from several reads.
    static constexpr UINT kReadWindowBytes = 260;

    // Nothing open, read position 0, end not reached.
    CM3uFile();
    // Closes the file; a list being written is committed as Close does.
    virtual ~CM3uFile();
    CM3uFile(const CM3uFile&) = delete;
    CM3uFile& operator=(const CM3uFile&) = delete;

    // Opens an existing file for reading (any file open before is closed). TRUE on success.
    BOOL OpenRead(const CCVString& path);
    // Starts writing a list that replaces path on Close (any file open before is closed). TRUE
    // when the temporary file could be created.
    BOOL OpenWrite(const CCVString& path);
    // Writes the text as one line followed by CR LF. FALSE when nothing is open for writing,
    // when the text holds CR, LF or TAB (nothing written) or when the write fails.
    BOOL WriteLine(const CCVString& text);
    // Writes CR LF. FALSE when nothing is open for writing or the write fails.
    BOOL WriteLineEnd();
    // The next line that is not a comment into *out. FALSE (out emptied) when no line is left,
    // when nothing is open for reading or when out is NULL.
    BOOL ReadLine(CCVString* out);
    // Writing: drops the list without touching the target (a save that cannot write every
    // line must not replace the old list with part of the new one). Reading: closes the file.
    void Abandon();
    // Reading: closes the file (TRUE). Writing: commits the list (TRUE when every line was
    // written and the file replaced the target; on FALSE the target is as it was). TRUE when
    // nothing was open.
    BOOL Close();

private:
    // Appends the next window of the file to m_pending. FALSE (end marked reached) when the
    // file has no more bytes.
    bool ReadMore();

    CCVFile m_file;
    std::unique_ptr<CAtomicFileWriter> m_pWriter;
    BOOL m_reading = FALSE;
    HRESULT m_writeResult = S_OK;
    // Bytes read from the file but not returned yet (the file's own position is the read
    // position, just after them).
    std::string m_pending;
    BOOL m_endReached = FALSE;
    // Nothing read yet (reading) or written yet (writing).
    BOOL m_atStart = TRUE;
};
