/*
 * Reads and writes a RIFF chunk tree through one flat table, in which an entry comes before its
 * descendants and depth alone tells parent from child. Opening to read fills the table through
 * IndexRange, and FindChild, Descend and Ascend then navigate by it. Writing appends headers in
 * CreateList and CreateChunk, and FinishEntry fills in the sizes once the end is known. Both modes
 * share m_current and the single archive in m_pArchive, which OpenChunk, CreateChunk, CreateList
 * and Ascend first end through CloseChunk. Write errors collect in m_failed, which Close checks
 * before it commits.
 */
#include "CRiffFile.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "CRiffArchive.h"

namespace {

// Offsets in the table are 32-bit, as in the format.
constexpr ULONGLONG kMaxOffset = 0xFFFFFFFFull;
constexpr UINT kCopyBufferBytes = 64 * 1024;

DWORD GetLE32(const BYTE* p)
{
    return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24;
}

void PutLE32(BYTE* p, DWORD v)
{
    p[0] = BYTE(v);
    p[1] = BYTE(v >> 8);
    p[2] = BYTE(v >> 16);
    p[3] = BYTE(v >> 24);
}

bool IsListId(DWORD id)
{
    return id == kRiffIdRiff || id == kRiffIdList;
}

[[noreturn]] void ThrowTooLarge()
{
    throw CFileException(CFileException::diskFull, EFBIG);
}

} // namespace

CRiffFile::CRiffFile() = default;

CRiffFile::~CRiffFile()
{
    (void)Close();
}

// The archive goes before the file because its view holds a raw pointer to that file. m_pTemp is
// only an alias of m_pFile and is cleared before the object it points to is freed. The fault hook
// is kept, so it still applies to the next Open or SaveToFile.
void CRiffFile::Reset() noexcept
{
    m_pArchive.reset();
    m_openChunk = -1;
    m_pTemp = nullptr;
    m_pFile.reset();
    m_chunks.RemoveAll();
    m_current = -1;
    m_findParent = -1;
    m_findOrdinal = -1;
    m_findIndex = -1;
    m_reading = TRUE;
    m_open = FALSE;
    m_failed = false;
}

void CRiffFile::SetFaultHook(RiffFaultHook hook)
{
    m_faultHook = std::move(hook);
    if (m_pTemp)
        m_pTemp->SetFaultHook(m_faultHook);
}

BOOL CRiffFile::GetEntry(LONG index, RIFF_CHUNKITEM* item) const
{
    if (item == nullptr || index < 0 || index >= m_chunks.GetSize())
        return FALSE;
    *item = m_chunks[index];
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Opening and closing

BOOL CRiffFile::Open(const CCVString& path, BOOL forReading, DWORD* formType)
{
    if (m_pFile)
        return FALSE;
    const std::string osPath = path.ToUtf8();
    if (forReading) {
        auto file = std::make_unique<CFile>();
        if (!file->Open(osPath.c_str(), CFile::modeRead))
            return FALSE;
        try {
            BYTE head[12];
            // The file is still a local here, so this return closes it and leaves the object as it
            // was.
            if (file->Read(head, sizeof head) != sizeof head || GetLE32(head) != kRiffIdRiff)
                return FALSE;
            // IndexAll works on m_pFile and m_reading, so both are set before it runs; m_open
            // follows only when the table is complete.
            m_pFile = std::move(file);
            m_reading = TRUE;
            if (!IndexAll()) {
                Reset();
                return FALSE;
            }
            if (formType)
                *formType = GetLE32(head + 8);
            m_open = TRUE;
            return TRUE;
        } catch (const std::exception&) {
            Reset();
            return FALSE;
        }
    }

    if (formType == nullptr)
        return FALSE;
    auto file = std::make_unique<CRiffTempFile>();
    file->SetFaultHook(m_faultHook);
    if (!file->CreateBeside(osPath))
        return FALSE;
    m_pTemp = file.get();
    m_pFile = std::move(file);
    m_reading = FALSE;
    // CreateList refuses to run unless CanWrite holds, so the object must count as open and not
    // failed before the form is written.
    m_open = TRUE;
    m_failed = false;
    if (!CreateList(*formType)) {
        // Removes the temporary file: the target was never touched.
        Reset();
        return FALSE;
    }
    return TRUE;
}

BOOL CRiffFile::OpenMemory(BYTE* data, UINT size)
{
    if (m_open || m_pFile || (data == nullptr && size > 0))
        return FALSE;
    m_pFile = std::make_unique<CMemFile>(data, size, 0);
    m_reading = TRUE;
    if (IndexAll())
        m_open = TRUE;
    else
        Reset();
    return m_open;
}

BOOL CRiffFile::CreateInMemory(DWORD* formType)
{
    if (m_pFile || formType == nullptr)
        return FALSE;
    m_pFile = std::make_unique<CMemFile>(1024);
    m_reading = FALSE;
    m_open = TRUE;
    m_failed = false;
    if (!CreateList(*formType)) {
        Reset();
        return FALSE;
    }
    return TRUE;
}

BOOL CRiffFile::Close()
{
    if (!m_pFile) {
        Reset();
        return TRUE;
    }
    CloseChunk();
    BOOL ok = TRUE;
    if (!m_reading) {
        // Works from the innermost open list out to the form, so each header still open gets its
        // size. Ascend returns FALSE once the form is finished or a write has failed, and either
        // ends the loop.
        while (Ascend()) {
        }
        if (m_failed) {
            ok = FALSE;
        } else if (m_pTemp) {
            try {
                m_pTemp->Commit();
            } catch (const std::exception&) {
                ok = FALSE;
            }
        }
    }
    // An uncommitted temporary file is removed with its object.
    Reset();
    return ok;
}

ULONGLONG CRiffFile::GetLength()
{
    if (!m_open)
        return 0;
    try {
        return m_pFile->GetLength();
    } catch (const std::exception&) {
        return 0;
    }
}

BOOL CRiffFile::CopyTo(void* buffer, UINT size)
{
    if (!m_open || (buffer == nullptr && size > 0))
        return FALSE;
    try {
        // A writer goes on appending at the position it had.
        const ULONGLONG position = m_pFile->GetPosition();
        m_pFile->Seek(0, CFile::begin);
        const UINT got = m_pFile->Read(buffer, size);
        m_pFile->Seek(LONGLONG(position), CFile::begin);
        return got == size ? TRUE : FALSE;
    } catch (const std::exception&) {
        return FALSE;
    }
}

// Ascend every list before saving from a writer: sizes reach the headers only through FinishEntry,
// so a list still open would be copied with a size of 0.
BOOL CRiffFile::SaveToFile(const CCVString& path)
{
    const ULONGLONG length = GetLength();
    if (length == 0)
        return FALSE;
    std::vector<BYTE> buffer;
    try {
        buffer.resize(size_t(std::min<ULONGLONG>(length, kCopyBufferBytes)));
    } catch (const std::bad_alloc&) {
        return FALSE;
    }
    CRiffTempFile out;
    out.SetFaultHook(m_faultHook);
    if (!out.CreateBeside(path.ToUtf8()))
        return FALSE;
    ULONGLONG position = 0;
    bool positionKnown = false;
    BOOL ok = FALSE;
    try {
        position = m_pFile->GetPosition();
        positionKnown = true;
        m_pFile->Seek(0, CFile::begin);
        ULONGLONG copied = 0;
        while (copied < length) {
            // The last block is cut to what remains: 150000 bytes are copied as 65536, 65536 and
            // 18928.
            const UINT want = UINT(std::min<ULONGLONG>(length - copied, buffer.size()));
            const UINT got = m_pFile->Read(buffer.data(), want);
            if (got != want)
                throw CFileException(CFileException::endOfFile, 0, m_pFile->GetFilePath());
            out.Write(buffer.data(), got);
            copied += got;
        }
        // The commit stays inside the try, so a failure here also discards the temporary file and
        // still restores the source position below.
        out.Commit();
        ok = TRUE;
    } catch (const std::exception&) {
        out.Discard();
    }
    if (positionKnown) {
        try {
            m_pFile->Seek(LONGLONG(position), CFile::begin);
        } catch (const std::exception&) {
            // A reader seeks before every read and a writer before every header, so only an
            // open chunk archive depends on the position; a writer's state is then doubtful.
            if (!m_reading)
                m_failed = true;
        }
    }
    return ok;
}

// ---------------------------------------------------------------------------------------------
// Indexing

UINT CRiffFile::ReadAt(ULONGLONG offset, BYTE* buffer, UINT count)
{
    m_pFile->Seek(LONGLONG(offset), CFile::begin);
    return m_pFile->Read(buffer, count);
}

// Needs only a file in reading mode, not m_open, because Open and OpenMemory call it before they
// set that flag. It also drops any open archive and the cached child, since both belong to the old
// table.
BOOL CRiffFile::IndexAll()
{
    if (!m_pFile || !m_reading)
        return FALSE;
    m_pArchive.reset();
    m_chunks.RemoveAll();
    m_current = -1;
    m_findParent = -1;
    try {
        // A file of fewer than 8 bytes passes IndexRange without adding an entry, so the empty
        // table is tested separately.
        if (!IndexRange(0, m_pFile->GetLength(), 0) || m_chunks.GetSize() == 0) {
            m_chunks.RemoveAll();
            return FALSE;
        }
    } catch (const std::exception&) {
        m_chunks.RemoveAll();
        return FALSE;
    }
    m_current = 0;
    return TRUE;
}

BOOL CRiffFile::IndexRange(ULONGLONG start, ULONGLONG end, WORD depth)
{
    ULONGLONG pos = start;
    // A header needs 8 bytes; fewer trailing bytes are ignored.
    while (pos < end && end - pos >= 8 && pos <= kMaxOffset) {
        BYTE head[12];
        // The four extra bytes are the type if this turns out to be a list. They are read only
        // when present, and the type is used only when the size is at least 4, which implies that
        // they were.
        const UINT headBytes = end - pos >= 12 ? 12 : 8;
        if (ReadAt(pos, head, headBytes) != headBytes)
            return FALSE; // the file is shorter than it said: it changed under us
        const DWORD id = GetLE32(head);
        const DWORD declared = GetLE32(head + 4);
        if (m_chunks.GetSize() == 0 && declared < 2)
            return FALSE; // not a container this system wrote
        if (m_chunks.GetSize() >= kMaxEntries || depth >= kMaxDepth)
            return FALSE;
        const ULONGLONG room = end - pos - 8;
        // If a chunk declares 100 bytes but only 50 follow its header, the table records 50. The
        // step at the end of the loop still uses the declared 100, which lands past the end and
        // stops the walk at this level.
        const DWORD size = declared <= room ? declared : DWORD(room);
        if (IsListId(id)) {
            // A list too small to hold its type has none.
            const DWORD type = size >= 4 ? GetLE32(head + 8) : 0;
            // A list is stored under its type, not under the RIFF or LIST marker, so GetChildId
            // returns the type for a list and the table does not say which entries are lists.
            m_chunks.Add(RIFF_CHUNKITEM{type, size, DWORD(pos), depth});
            // Children start after the 12-byte list header and end with the list's data. A list at
            // offset 12 with size 20 has its children in [24, 40), and its next sibling starts at
            // 40.
            if (size > 4 && !IndexRange(pos + 12, pos + 8 + size, WORD(depth + 1)))
                return FALSE;
        } else {
            m_chunks.Add(RIFF_CHUNKITEM{id, size, DWORD(pos), depth});
        }
        // 64-bit, and at least 8 bytes on: the walk can neither wrap nor stand still.
        pos += 8 + ULONGLONG(declared) + (declared & 1);
    }
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Walking

BOOL CRiffFile::GetCurrentDepth(WORD* depth)
{
    if (depth == nullptr || m_current < 0 || m_current >= m_chunks.GetSize())
        return FALSE;
    *depth = m_chunks[m_current].depth;
    return TRUE;
}

// Scans forward from the current entry and counts only those exactly one level deeper; deeper ones
// are grandchildren and are passed over. The first entry at the parent's depth or above ends the
// subtree.
BOOL CRiffFile::FindChild(int n, int* index)
{
    const LONG count = m_chunks.GetSize();
    if (index == nullptr || n < 0 || m_current < 0 || m_current >= count)
        return FALSE;
    const WORD parentDepth = m_chunks[m_current].depth;
    LONG i = m_current + 1;
    int seen = 0;
    // Resumes after the cached child when the same list is asked for an equal or later ordinal.
    // With child 2 cached at index 9, a request for child 3 starts at index 10 with 3 already
    // seen, while a request for child 1 starts over. Appending entries while writing leaves the
    // cache valid, because existing indices do not move.
    if (m_findParent == m_current && m_findOrdinal <= n) {
        if (m_findOrdinal == n) {
            *index = int(m_findIndex);
            return TRUE;
        }
        i = m_findIndex + 1;
        seen = m_findOrdinal + 1;
    }
    for (; i < count; ++i) {
        const WORD depth = m_chunks[i].depth;
        if (depth <= parentDepth)
            break;
        if (depth == parentDepth + 1) {
            if (seen == n) {
                m_findParent = m_current;
                m_findOrdinal = n;
                m_findIndex = i;
                *index = int(i);
                return TRUE;
            }
            ++seen;
        }
    }
    return FALSE;
}

BOOL CRiffFile::GetChildId(int n, DWORD* id)
{
    int index;
    if (!m_open || id == nullptr || !FindChild(n, &index))
        return FALSE;
    *id = m_chunks[index].id;
    return TRUE;
}

BOOL CRiffFile::Descend(int n)
{
    int index;
    if (!m_open || !m_reading || !FindChild(n, &index))
        return FALSE;
    m_current = index;
    return TRUE;
}

BOOL CRiffFile::OpenChunk(int n, IArchive** archive, DWORD* size)
{
    if (archive)
        *archive = nullptr;
    if (!m_open || !m_reading || archive == nullptr)
        return FALSE;
    // This runs before the lookup, so an archive handed out earlier is gone even when child n does
    // not exist.
    CloseChunk();
    int index;
    if (!FindChild(n, &index))
        return FALSE;
    const RIFF_CHUNKITEM& item = m_chunks[index];
    // The data starts after the 8-byte id and size. For a list entry, the first 4 bytes read are
    // therefore its type.
    m_pArchive.reset(new CRiffArchive(m_pFile.get(), ULONGLONG(item.offset) + 8, item.size));
    *archive = m_pArchive.get();
    if (size)
        *size = item.size;
    return TRUE;
}

BOOL CRiffFile::Ascend()
{
    if (!m_open)
        return FALSE;
    CloseChunk();
    if (!m_reading && m_current >= 0) {
        if (m_failed)
            return FALSE;
        try {
            FinishEntry(m_current, true);
        } catch (const std::exception&) {
            m_failed = true;
            return FALSE;
        }
        // The form has no parent, so finishing it leaves no current entry. The next call then
        // returns FALSE, where a reader already at the form gets FALSE at once.
        if (m_chunks[m_current].depth == 0) {
            m_current = -1;
            return TRUE;
        }
    }
    if (m_current < 0 || m_current >= m_chunks.GetSize())
        return FALSE;
    const WORD depth = m_chunks[m_current].depth;
    if (depth == 0)
        return FALSE;
    // Entries between a parent and its child are earlier siblings and their descendants, none of
    // them shallower than the child. The nearest earlier entry one level up is therefore the
    // parent.
    for (LONG i = m_current - 1; i >= 0; --i) {
        if (m_chunks[i].depth == depth - 1) {
            m_current = i;
            return TRUE;
        }
    }
    return FALSE;
}

// ---------------------------------------------------------------------------------------------
// Writing

void CRiffFile::WriteAt(ULONGLONG offset, const BYTE* data, UINT count)
{
    m_pFile->Seek(LONGLONG(offset), CFile::begin);
    m_pFile->Write(data, count);
}

void CRiffFile::FinishEntry(LONG index, bool isList)
{
    RIFF_CHUNKITEM& item = m_chunks[index];
    const ULONGLONG end = m_pFile->SeekToEnd();
    // Measured before padding, so the pad byte is not part of the size. A chunk at offset 12 with
    // 5 data bytes ends at 25: the size is 5, and one zero byte moves the end to 26.
    const ULONGLONG size = end - item.offset - 8;
    if (size > 0xFFFFFFFFull)
        ThrowTooLarge();
    if (end & 1) {
        const BYTE pad = 0;
        m_pFile->Write(&pad, 1);
    }
    BYTE head[12];
    // The caller passes isList because the entry holds only the type; the marker is chosen again
    // from the depth.
    PutLE32(head, isList ? (item.depth == 0 ? kRiffIdRiff : kRiffIdList) : item.id);
    PutLE32(head + 4, DWORD(size));
    PutLE32(head + 8, item.id);
    // Only 8 bytes are rewritten for a chunk, as the next 4 are already its data.
    WriteAt(item.offset, head, isList ? 12 : 8);
    item.size = DWORD(size);
    m_pFile->SeekToEnd();
}

bool CRiffFile::CanAddEntry(WORD depth) const
{
    return depth < kMaxDepth && m_chunks.GetSize() < kMaxEntries;
}

LONG CRiffFile::AddEntry(const RIFF_CHUNKITEM& item)
{
    return m_chunks.Add(item);
}

BOOL CRiffFile::CreateList(DWORD listType)
{
    if (!CanWrite())
        return FALSE;
    // An open chunk's buffered bytes and size must land before the list's header.
    CloseChunk();
    if (m_failed)
        return FALSE;
    const WORD depth = m_current >= 0 ? WORD(m_chunks[m_current].depth + 1) : 0;
    // Reaching a limit is refused before anything is written, so the writer does not enter the
    // failed state and can still be ascended and closed.
    if (!CanAddEntry(depth))
        return FALSE;
    try {
        const ULONGLONG pos = m_pFile->SeekToEnd();
        if (pos > kMaxOffset)
            ThrowTooLarge();
        BYTE head[12];
        PutLE32(head, depth == 0 ? kRiffIdRiff : kRiffIdList);
        PutLE32(head + 4, 0);
        PutLE32(head + 8, listType);
        m_pFile->Write(head, sizeof head);
        // The new list becomes the current one, so what is created next nests inside it until
        // Ascend.
        m_current = AddEntry(RIFF_CHUNKITEM{listType, 0, DWORD(pos), depth});
    } catch (const std::exception&) {
        m_failed = true;
        return FALSE;
    }
    return TRUE;
}

BOOL CRiffFile::CreateChunk(DWORD id, IArchive** archive)
{
    if (archive)
        *archive = nullptr;
    if (!CanWrite() || archive == nullptr)
        return FALSE;
    CloseChunk();
    if (m_failed)
        return FALSE;
    const WORD depth = m_current >= 0 ? WORD(m_chunks[m_current].depth + 1) : 0;
    if (!CanAddEntry(depth))
        return FALSE;
    try {
        const ULONGLONG pos = m_pFile->SeekToEnd();
        if (pos > kMaxOffset)
            ThrowTooLarge();
        BYTE head[8];
        PutLE32(head, id);
        PutLE32(head + 4, 0);
        m_pFile->Write(head, sizeof head);
        // A chunk has no children, so m_current stays on the enclosing list and the chunk's index
        // is kept in m_openChunk for CloseChunk to finish.
        m_openChunk = AddEntry(RIFF_CHUNKITEM{id, 0, DWORD(pos), depth});
        m_pArchive.reset(new CRiffArchive(m_pFile.get(), &m_failed));
    } catch (const std::exception&) {
        m_openChunk = -1;
        m_failed = true;
        return FALSE;
    }
    *archive = m_pArchive.get();
    return TRUE;
}

void CRiffFile::CloseChunk()
{
    if (!m_open || !m_pArchive)
        return;
    // Taking the archive out of the member first means it is destroyed on every path out of here,
    // and a repeated call finds nothing to do.
    std::unique_ptr<CRiffArchive> archive = std::move(m_pArchive);
    const LONG index = m_openChunk;
    m_openChunk = -1;
    // A reader has nothing to write back, and after a failed write the buffered bytes are dropped
    // instead of being appended to doubtful content.
    if (m_reading || m_failed || index < 0) {
        archive->Abort();
        return;
    }
    try {
        // Closing writes out the buffered bytes, and FinishEntry takes the size from the end of
        // the file. In the other order, those bytes would be missing from the size.
        archive->Close();
        FinishEntry(index, false);
    } catch (const std::exception&) {
        archive->Abort();
        m_failed = true;
    }
}
