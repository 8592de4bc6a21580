// The library text file as read from a file the library did not write: every row is applied
// to a library item the way the import applies it (only the columns present), the item is
// written back as a row and read again, and the text fields must come back as they were.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "CCatItem.h"
#include "CatFields.h"
#include "LibraryTextRows.h"
#include "Utf.h"

namespace {

CCVString Path(const std::string& utf8)
{
    // The converted string is a temporary that lives until the end of this expression, so the view
    // stays valid while the result is built.
    return CCVString(std::u16string_view(Utf8ToUtf16(utf8)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The process id keeps fuzzers running in parallel from overwriting each other's files.
    static const std::string folder = "/tmp/librarytext_fuzz_" + std::to_string(getpid());
    // Runs once per process. A folder that already exists is accepted, and if none can be made
    // every input returns early.
    static const bool made = [] {
        return access(folder.c_str(), F_OK) == 0 || mkdir(folder.c_str(), 0700) == 0;
    }();
    if (!made)
        return 0;
    // Declared after the folder string and so destroyed before it, which lets the destructor still
    // use the path. The files go first because rmdir removes only an empty folder.
    static struct RemoveAtExit {
        ~RemoveAtExit()
        {
            unlink((folder + "/in.txt").c_str());
            unlink((folder + "/out.txt").c_str());
            rmdir(folder.c_str());
        }
    } removeAtExit;
    const std::string in = folder + "/in.txt";
    const std::string out = folder + "/out.txt";
    {
        // The inner scope closes the stream, so the bytes are written out before the file is
        // opened for reading.
        std::ofstream file(in, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    CDelimitedTextFile file(Path(in), TRUE);
    if (!file.IsOpen())
        return 0;
    // Every row costs a write and a read of a file, so the cap bounds the time one input can take.
    for (LONG row = 0; row < file.GetLineCount() && row < 64; ++row) {
        CCVString name;
        if (!file.GetFirstField(row, &name))
            continue;
        name.StripQuotes();
        CCatItem* item = new CCatItem(nullptr, CCVString());
        CCVString categories;
        LibraryTextRows::ApplyRow(file, item, [&](const CCVString& names) { categories = names; });
        {
            // The writer is closed and gone before the same path is read again. A failed write or
            // close traps, as the comparison below would mean nothing.
            CDelimitedTextFile written(Path(out), FALSE);
            if (!LibraryTextRows::WriteFullRow(&written, item, categories) || !written.Close())
                __builtin_trap();
        }
        CDelimitedTextFile again(Path(out), TRUE);
        CCatItem* copy = new CCatItem(nullptr, CCVString());
        CCVString categoriesAgain;
        if (!again.ReadLineAt(0))
            __builtin_trap();
        LibraryTextRows::ApplyRow(again, copy, [&](const CCVString& names) { categoriesAgain = names; });
        for (LONG i = 0; i < CDelimitedTextFile::kCatalogColumnCount; ++i) {
            const WORD column = CDelimitedTextFile::kCatalogColumns[i];
            if (column >= 256 || column == CDelimitedTextFile::kFieldFileName)
                continue;
            CCVString a, b;
            // Categories reach the caller through ApplyRow's callback, so they are compared from
            // the captured strings and not from the items.
            if (column == CDelimitedTextFile::kFieldCategories) {
                a = categories;
                b = categoriesAgain;
            } else {
                item->GetFieldText(column, &a);
                copy->GetFieldText(column, &b);
            }
            if (!(a == b))
                __builtin_trap();
        }
        // Both items are created anew for each row, so they are released before the next one.
        copy->Release();
        item->Release();
    }
    return 0;
}
