// The library database's reading of a file it did not write: the bytes become catalog.db,
// which is opened (checked, refused when damaged) and, when it opens, loaded into items and
// queried through the category, preset, job and montage statements.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <sys/stat.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "CCatItem.h"
#include "CCatalogDb.h"
#include "CTrackPreset.h"
#include "Utf.h"

namespace {

class Loader : public ICatalogItemLoader {
public:
    ~Loader()
    {
        for (CCatItem* item : m_items)
            item->Release();
    }
    CCatItem* AddLoadedItem(LONG, BOOL) override
    {
        m_items.push_back(new CCatItem(nullptr, CCVString()));
        return m_items.back();
    }
    std::vector<CCatItem*> m_items;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The process id gives each fuzzing process its own folder, and static keeps the same one for
    // all its inputs.
    static const std::string folder = "/tmp/catalogdb_fuzz_" + std::to_string(getpid());
    static const bool made = [] {
        return access(folder.c_str(), F_OK) == 0 || mkdir(folder.c_str(), 0700) == 0;
    }();
    if (!made)
        return 0;
    // Constructed after folder and so destroyed before it, which keeps the path valid here. rmdir
    // removes only an empty folder, so the files have to be gone by then.
    static struct RemoveAtExit {
        ~RemoveAtExit() { rmdir(folder.c_str()); }
    } removeAtExit;
    const std::string path = folder + "/catalog.db";
    // SQLite would take a log left by an earlier input as belonging to the new file, so both side
    // files go before the bytes are written.
    unlink((path + "-wal").c_str());
    unlink((path + "-shm").c_str());
    {
        // The inner block closes the stream, so the bytes have left its buffer before the database
        // opens the file.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    CCatalogDb db;
    if (!db.OpenFile(CCVString(std::u16string_view(Utf8ToUtf16(path))))) {
        unlink(path.c_str());
        return 0;
    }
    // Declared after db, so the items are released before db is destroyed.
    Loader loader;
    // The result is not checked: items added before a failed load are still read below.
    db.LoadCatalog(&loader);
    for (CCatItem* item : loader.m_items) {
        CCVString text;
        for (DWORD id : kTagFieldOrder)
            item->GetFieldText(id, &text);
        item->GetFieldText(CATFIELD_DURATION, &text);
    }
    std::vector<CSmartPtr<CCategoryDesc>> descs;
    db.LoadCategoryDescs(&descs);
    std::set<LONG> ids;
    db.GetItemsWithTrackPresets(&ids);
    // The ids come from the file's own rows, so the preset queries ask for entries the input
    // claims to have.
    for (LONG id : ids) {
        CCVSimpleArray<CCVString> names;
        CCVSimpleArray<unsigned long> presetIds;
        db.GetTrackPresetList(&names, id, &presetIds);
        for (unsigned long presetId : presetIds) {
            CSmartPtr<CTrackPreset> preset(new CTrackPreset);
            db.LoadTrackPreset(preset.Get(), LONG(presetId));
        }
    }
    db.CheckOutWorkItem(nullptr, nullptr, nullptr, nullptr);
    // Closed before the database and its side files are unlinked, leaving the folder empty for the
    // next input.
    db.Close();
    for (const char* suffix : {"", "-wal", "-shm"})
        unlink((path + suffix).c_str());
    return 0;
}
