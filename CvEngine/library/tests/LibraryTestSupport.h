// Shared helpers of the library tests: scratch folders, a catalog stand-in and item handles.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

#include "CCatItem.h"
#include "CCatalogDb.h"
#include "Utf.h"

namespace libtest {

namespace fs = std::filesystem;

inline CCVString U(const std::string& utf8)
{
    // The converted text is a temporary that lives to the end of this statement, so the view stays
    // valid while the constructor reads it.
    return CCVString(std::u16string_view(Utf8ToUtf16(utf8)));
}

// A fresh folder below CV_TEST_TMP (or the system's temporary folder), removed at the end.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& name)
    {
        static std::atomic<int> counter{0};
        const char* base = std::getenv("CV_TEST_TMP");
        // A variable that is set but empty counts as unset.
        fs::path root = base != nullptr && base[0] != 0 ? fs::path(base) : fs::temp_directory_path();
        // Process id and counter keep folders of the same name apart: "db" in process 4711 gives
        // library_db_4711_0, then library_db_4711_1.
        m_path = root / ("library_" + name + "_" + std::to_string(getpid()) + "_" + std::to_string(counter++));
        // Process ids recur, so a folder left by an earlier run may bear this name.
        fs::remove_all(m_path);
        fs::create_directories(m_path);
    }
    ~ScratchFolder()
    {
        // The overload with an error code does not throw; an exception leaving a destructor would
        // end the test program.
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    const fs::path& Path() const { return m_path; }
    std::string File(const std::string& name) const { return (m_path / name).string(); }
    CCVString Folder() const { return U(m_path.string()); }

private:
    fs::path m_path;
};

struct ItemRelease {
    void operator()(CCatItem* item) const
    {
        if (item != nullptr)
            item->Release();
    }
};
using ItemPtr = std::unique_ptr<CCatItem, ItemRelease>;

inline ItemPtr NewItem(const CCVString& path, ICatItemCatalog* catalog = nullptr)
{
    return ItemPtr(new CCatItem(nullptr, path, catalog));
}

// The catalog as the database's load sees it: keeps every loaded item.
class TestLoader : public ICatalogItemLoader {
public:
    // The returned pointer is borrowed: the loader keeps the reference, and growth of the vector
    // moves only the handles. The id is not applied here, so Find matches an item only once its id
    // has been set on it.
    CCatItem* AddLoadedItem(LONG catalogId, BOOL soundEffect) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_items.push_back(NewItem(CCVString()));
        m_soundEffects.push_back(soundEffect);
        return m_items.back().get();
    }
    CCatItem* Find(LONG catalogId) const
    {
        for (const ItemPtr& item : m_items) {
            if (item->GetCatalogId() == catalogId)
                return item.get();
        }
        return nullptr;
    }
    std::vector<ItemPtr> m_items;
    // Runs parallel to m_items: the same index means the same item.
    std::vector<BOOL> m_soundEffects;
    std::mutex m_mutex;
};

inline CCVString Field(CCatItem* item, DWORD id)
{
    CCVString text;
    // The result is dropped, so a field that writes no text reads as empty.
    item->GetFieldText(id, &text);
    return text;
}

} // namespace libtest
