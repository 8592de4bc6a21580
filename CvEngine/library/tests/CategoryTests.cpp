// Categories: user categories, the reused search-results category, the active category and
// what it shows, membership from text, marks in the category list, automatic categories of
// watched folders (collected in memory, saved when the walk moves on, gone after a restart),
// and membership after renames and removals.
#include "CItemIdList.h"
#include "CatFields.h"
#include "LibraryServicesTestSupport.h"

using namespace svctest;

namespace {

std::vector<std::pair<LONG, std::string>> List(CCategoryManager* manager, IItemIdList* mark = nullptr)
{
    CIdBstrList list;
    EXPECT_EQ(manager->GetCategoryList(&list, mark), S_OK);
    std::vector<std::pair<LONG, std::string>> out;
    for (const auto& [id, name] : list.m_entries)
        out.emplace_back(id, name.ToUtf8());
    return out;
}

std::vector<ULONG> Members(CCategoryManager* manager, ULONG categoryId)
{
    CCategoryPtr category;
    if (manager->GetCategory(categoryId, &category) != S_OK)
        return {};
    std::vector<ULONG> ids;
    category->GetMemberIds(&ids);
    return ids;
}

ULONG IdByName(CCategoryManager* manager, const std::string& name)
{
    for (const auto& [id, n] : List(manager))
        if (n == name)
            return ULONG(id);
    return 0;
}

CItemIdList Ids(std::initializer_list<LONG> ids)
{
    CItemIdList list;
    for (LONG id : ids)
        list.Add(id);
    return list;
}

} // namespace

TEST(Categories, UserCategoriesSearchResultsActiveCategoryAndMarks)
{
    EngineFolders folders("categories");
    ServicesEngine engine(folders.Root("program"), folders.Root("data"));
    CCategoryManager* manager = engine.Categories();
    for (ULONG id = 1; id <= 5; ++id)
        engine.AddMemoryItem(id);
    engine.DrainAll();

    ULONG empty = 7;
    EXPECT_EQ(manager->CreateCategory(CCVString(), &empty), E_FAIL);
    ULONG rock1 = 0, rock2 = 0, house = 0;
    ASSERT_EQ(manager->CreateCategory(U("Rock"), &rock1), S_OK);
    ASSERT_EQ(manager->CreateCategory(U("Rock"), &rock2), S_OK);
    EXPECT_NE(rock1, rock2); // names need not be unique
    ASSERT_EQ(manager->CreateCategory(U("House"), &house), S_OK);
    EXPECT_EQ(Codes(engine.EngineMessages()), (std::vector<LONG>{UIUPDATE_CATEGORIES_CHANGED}));

    // The search-results category is reused and emptied.
    ULONG results1 = 0, results2 = 0;
    ASSERT_EQ(manager->CreateCategory(U("(Search Results)"), &results1), S_OK);
    CItemIdList found = Ids({2, 3});
    manager->AddItemsToCategory(&found, results1);
    EXPECT_EQ(Members(manager, results1), (std::vector<ULONG>{2, 3}));
    ASSERT_EQ(manager->CreateCategory(U("(Search Results)"), &results2), S_OK);
    EXPECT_EQ(results1, results2);
    EXPECT_TRUE(Members(manager, results2).empty());

    // Members, twice added once; removal.
    CItemIdList some = Ids({1, 3, 3, 5});
    manager->AddItemsToCategory(&some, house);
    CItemIdList three = Ids({3});
    manager->RemoveItemsFromCategory(&three, house);
    EXPECT_EQ(Members(manager, house), (std::vector<ULONG>{1, 5}));

    // The list marks categories that hold an item of the mark list.
    CItemIdList mark = Ids({5, 99});
    const auto listed = List(manager, &mark);
    ASSERT_EQ(listed.size(), 4u);
    for (const auto& [id, name] : listed)
        EXPECT_EQ(name, ULONG(id) == house ? "House - *" : (ULONG(id) == results1 ? "(Search Results)" : "Rock"));

    // The active category limits the views and follows its membership.
    engine.DrainAll();
    ASSERT_EQ(manager->SetActiveCategory(house), S_OK);
    EXPECT_EQ(engine.View()->GetVisibleIds(), (std::vector<ULONG>{1, 5}));
    CItemIdList two = Ids({2});
    manager->AddItemsToCategory(&two, house);
    EXPECT_EQ(engine.View()->GetVisibleIds(), (std::vector<ULONG>{1, 2, 5}));
    manager->RemoveItemsFromCategory(&two, house);
    EXPECT_EQ(engine.View()->GetVisibleIds(), (std::vector<ULONG>{1, 5}));
    ULONG active = 0;
    manager->GetActiveCategory(&active);
    EXPECT_EQ(active, house);

    // Deleting the active category shows the whole library: 5, then 6.
    engine.DrainAll();
    ASSERT_EQ(manager->DeleteCategory(house), S_OK);
    EXPECT_EQ(Codes(engine.EngineMessages()),
              (std::vector<LONG>{UIUPDATE_CATEGORIES_CHANGED, UIUPDATE_ACTIVE_CATEGORY_CHANGED}));
    manager->GetActiveCategory(&active);
    EXPECT_EQ(active, 0u);
    EXPECT_EQ(engine.View()->GetVisibleIds().size(), 5u);
    EXPECT_TRUE(Members(manager, house).empty());
    EXPECT_EQ(manager->GetCategory(house, nullptr), E_POINTER);
    CCategoryPtr gone;
    EXPECT_EQ(manager->GetCategory(house, &gone), S_FALSE);
}

TEST(Categories, MembershipFromTextAfterRenamesAndRemovals)
{
    EngineFolders folders("catnames");
    ServicesEngine engine(folders.Root("program"), folders.Root("data"));
    CCategoryManager* manager = engine.Categories();
    for (ULONG id = 1; id <= 3; ++id)
        engine.AddMemoryItem(id);

    const struct {
        const char* names;
        std::vector<std::string> expected; // sorted
    } cases[] = {
        {"House|Techno", {"House", "Techno"}},
        {"|House||Techno|", {"House", "Techno"}},
        {"Techno", {"Techno"}},
        {"", {}},
        {"Deep House|House", {"Deep House", "House"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(manager->SetItemCategories(1, U(c.names)), 1);
        CCatItem* item = nullptr;
        ASSERT_TRUE(engine.Catalog()->GetItem(1, &item));
        CCVString joined;
        manager->GetItemCategoryNames(item, &joined);
        item->Release();
        std::vector<std::string> names;
        std::string all = joined.ToUtf8();
        for (size_t start = 0; !all.empty() && start <= all.size();) {
            const size_t end = std::min(all.find('|', start), all.size());
            names.push_back(all.substr(start, end - start));
            start = end + 1;
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.expected) << c.names;
        for (const auto& [id, name] : List(manager)) {
            EXPECT_FALSE(name.empty());
            EXPECT_EQ(name.find('|'), std::string::npos);
        }
    }
    // Missing categories were made once each; later texts reuse them by name.
    EXPECT_EQ(List(manager).size(), 3u);

    // A renamed category keeps its id and members.
    const ULONG house = IdByName(manager, "House");
    CItemIdList more = Ids({2, 3});
    manager->AddItemsToCategory(&more, house);
    CCategoryPtr category;
    ASSERT_EQ(manager->GetCategory(house, &category), S_OK);
    category->SetName(U("Classic House"));
    manager->SaveCategory(category.Get());
    EXPECT_EQ(IdByName(manager, "Classic House"), house);
    EXPECT_EQ(Members(manager, house), (std::vector<ULONG>{1, 2, 3}));
    // A text naming the old name makes a new category; the renamed one loses the item.
    manager->SetItemCategories(2, U("House"));
    EXPECT_EQ(Members(manager, house), (std::vector<ULONG>{1, 3}));
    EXPECT_EQ(Members(manager, IdByName(manager, "House")), (std::vector<ULONG>{2}));

    // An item removed from the library leaves the views of its categories.
    manager->SetActiveCategory(house);
    EXPECT_EQ(engine.View()->GetVisibleIds(), (std::vector<ULONG>{1, 3}));
    CItemIdList removed = Ids({3});
    ASSERT_EQ(engine.Catalog()->RemoveItems(&removed, FALSE), S_OK);
    engine.View()->Refresh();
    EXPECT_EQ(engine.View()->GetVisibleIds(), (std::vector<ULONG>{1}));
}

TEST(Categories, AutomaticCategoriesOfWatchedFoldersNeverTakeOverAUsersAndDoNotSurviveARestart)
{
    EngineFolders folders("autocat");
    ULONG user = 0;
    {
        ServicesEngine engine(folders.Root("program"), folders.Root("data"));
        CCategoryManager* manager = engine.Categories();
        ASSERT_EQ(manager->CreateCategory(U("Mine"), &user), S_OK);
        CItemIdList one = Ids({1});
        manager->AddItemsToCategory(&one, user);

        EXPECT_EQ(manager->AddItemToAutoCategory(1, U("Folder A")), S_OK);
        EXPECT_EQ(manager->AddItemToAutoCategory(1, U("Folder A")), S_FALSE);
        EXPECT_EQ(manager->AddItemToAutoCategory(2, U("Folder A")), S_OK);
        EXPECT_EQ(IdByName(manager, "Folder A"), 0u); // collected in memory while the walk runs
        // Moving on to another folder saves the first with the automatic global id.
        EXPECT_EQ(manager->AddItemToAutoCategory(3, U("Folder B")), S_OK);
        const ULONG a = IdByName(manager, "Folder A");
        ASSERT_NE(a, 0u);
        EXPECT_EQ(Members(manager, a), (std::vector<ULONG>{1, 2}));
        CCategoryPtr saved;
        ASSERT_EQ(manager->GetCategory(a, &saved), S_OK);
        EXPECT_TRUE(saved->IsAutoCategory());
        // A user category whose name is the folder's is never taken over: the folder's items go
        // into an automatic category with the first free name, also past a user's "(2)", and a
        // later walk of the folder finds that category again.
        ULONG userTwo = 0;
        ASSERT_EQ(manager->CreateCategory(U("Mine (2)"), &userTwo), S_OK);
        EXPECT_EQ(manager->AddItemToAutoCategory(4, U("Mine")), S_OK);
        EXPECT_EQ(manager->AddItemToAutoCategory(6, U("Folder B")), S_OK);
        EXPECT_EQ(manager->AddItemToAutoCategory(4, U("Mine")), S_FALSE);
        engine.DrainAll();
        ASSERT_EQ(manager->CloseAutoCategory(), S_OK);
        EXPECT_EQ(Codes(engine.EngineMessages()), (std::vector<LONG>{UIUPDATE_CATEGORIES_CHANGED}));
        EXPECT_EQ(Members(manager, user), (std::vector<ULONG>{1}));
        EXPECT_TRUE(Members(manager, userTwo).empty());
        const ULONG numbered = IdByName(manager, "Mine (3)");
        ASSERT_NE(numbered, 0u);
        EXPECT_EQ(Members(manager, numbered), (std::vector<ULONG>{4}));
        EXPECT_EQ(Members(manager, IdByName(manager, "Folder B")), (std::vector<ULONG>{3, 6}));
        EXPECT_EQ(List(manager).size(), 5u);
        // A folder still open when the engine ends is not saved.
        EXPECT_EQ(manager->AddItemToAutoCategory(5, U("Folder C")), S_OK);
    }
    ServicesEngine engine(folders.Root("program"), folders.Root("data"));
    // Only the automatic categories are gone; the user's keep their hand-picked members.
    const auto listed = List(engine.Categories());
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].second, "Mine");
    EXPECT_EQ(listed[1].second, "Mine (2)");
    EXPECT_EQ(Members(engine.Categories(), user), (std::vector<ULONG>{1}));
    EXPECT_EQ(Codes(engine.EngineMessages()),
              (std::vector<LONG>{UIUPDATE_CATEGORIES_CHANGED, UIUPDATE_ACTIVE_CATEGORY_CHANGED}));
}
