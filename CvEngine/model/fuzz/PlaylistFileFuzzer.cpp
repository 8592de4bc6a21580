// Feeds arbitrary bytes to the playlist text readers. The first byte chooses the reader for the
// rest: 0 the line list (M3U and text playlists), 1 a tab-separated table, 2 a comma-separated
// table. Beside not crashing, the lines a line list gives must write out and read back equal.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "CDelimitedTextFile.h"
#include "CM3uFile.h"

namespace {

// Calls abort instead of using assert, so the checks also hold in builds with NDEBUG, and the
// fuzzer records a failure as a crash.
void Check(bool condition)
{
    if (!condition)
        std::abort();
}

// The process id keeps fuzzers running in parallel from overwriting each other's files.
std::string TempPath(const char* name)
{
    return "/tmp/cvplaylistfuzz." + std::to_string(getpid()) + "." + name;
}

CCVString Wide(const std::string& utf8)
{
    return CCVString(utf8.c_str(), -1);
}

void WriteInput(const std::string& path, const uint8_t* data, size_t size)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    Check(f != nullptr);
    // Empty input skips the write but still leaves an empty file for the reader to open.
    if (size > 0)
        Check(std::fwrite(data, 1, size, f) == size);
    // Buffered bytes may reach the disk only at the close, so its result counts as well.
    Check(std::fclose(f) == 0);
}

void FuzzLineList(const std::string& path)
{
    std::vector<CCVString> lines;
    {
        CM3uFile file;
        Check(file.OpenRead(Wide(path)) != FALSE);
        CCVString line;
        while (file.ReadLine(&line) != FALSE) {
            // Emptiness is tested first, so the look at the first character has one to read.
            Check(!line.IsEmpty() && line.View()[0] != u'#');
            lines.push_back(line);
        }
    }
    const std::string copy = TempPath("copy.m3u");
    {
        CM3uFile file;
        Check(file.OpenWrite(Wide(copy)) != FALSE);
        for (const CCVString& line : lines)
            Check(file.WriteLine(line) != FALSE);
        // A failed write stops here instead of showing up below as a difference between the lines.
        Check(file.Close() != FALSE);
    }
    CM3uFile file;
    Check(file.OpenRead(Wide(copy)) != FALSE);
    CCVString line;
    for (size_t i = 0; i < lines.size(); ++i) {
        Check(file.ReadLine(&line) != FALSE);
        Check(line == lines[i]);
    }
    // The copy must end where the list ends, so writing may not add lines.
    Check(file.ReadLine(&line) == FALSE);
    std::remove(copy.c_str());
}

// A row target that keeps no text and only sums the lengths it is given.
class NullItem final : public CDelimitedTextFile::IRowItem {
public:
    BOOL GetFieldText(WORD, CCVString*) const override { return FALSE; }
    void SetFieldText(WORD, const CCVString& text) override { m_chars += size_t(text.GetLength()); }
    size_t m_chars = 0;
};

void FuzzTable(const std::string& path, const char16_t* separator)
{
    CDelimitedTextFile file(Wide(path), TRUE);
    Check(file.IsOpen() != FALSE);
    file.SetSeparator(CCVString(separator));
    Check(file.BuildLineIndex() != FALSE);
    const LONG lines = file.GetLineCount();
    // The caps of 256 lines and 32 fields keep a large input from slowing the run.
    for (LONG line = 0; line < lines && line < 256; ++line) {
        Check(file.ReadLineAt(line) != FALSE);
        CCVString field;
        // The result is ignored because a line may well have fewer than 32 fields.
        for (LONG k = 0; k < 32; ++k)
            file.GetField(k, &field);
        NullItem item;
        Check(file.ReadCatalogRow(line, &item, nullptr, CDelimitedTextFile::kCatalogColumns,
                                  CDelimitedTextFile::kCatalogColumnCount) != FALSE);
        file.FindSeparator(field, 0, CCVString(separator));
    }
    // Valid lines are 0 to lines - 1, so the first index past them must be refused.
    Check(file.ReadLineAt(lines) == FALSE);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string path = TempPath("input");
    WriteInput(path, data + 1, size - 1);
    // A first byte of 7 leaves 1 and picks the tab-separated table.
    switch (data[0] % 3) {
    case 0:
        FuzzLineList(path);
        break;
    case 1:
        FuzzTable(path, u"\t");
        break;
    default:
        FuzzTable(path, u",");
        break;
    }
    // A failed check aborts before this point, which leaves the input file on disk.
    std::remove(path.c_str());
    return 0;
}
