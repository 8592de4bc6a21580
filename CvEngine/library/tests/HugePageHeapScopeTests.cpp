// The heap's growth in huge pages while the library loads: which part of a grown heap is
// marked (whole huge pages only), and that the heap grown in a scope is marked for huge pages.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "HugePageHeapScope.h"

namespace {

constexpr uintptr_t kHuge = CHugePageHeapScope::kHugePageBytes;

// The VmFlags of the mapping that holds address, "" when none does.
std::string VmFlagsAt(uintptr_t address)
{
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        uintptr_t from = 0;
        uintptr_t to = 0;
        char dash = 0;
        std::istringstream range(line);
        if (range >> std::hex >> from >> dash >> to && dash == '-') {
            inside = address >= from && address < to;
            continue;
        }
        if (inside && line.rfind("VmFlags:", 0) == 0)
            return line;
    }
    return {};
}

} // namespace

TEST(HugePageHeapScope, MarksOnlyWholeHugePages)
{
    const struct {
        uintptr_t from, to, begin, end;
    } cases[] = {
        {0, kHuge, 0, kHuge},
        {1, 2 * kHuge, kHuge, 2 * kHuge},
        {kHuge - 1, 3 * kHuge + 5, kHuge, 3 * kHuge},
        {1, kHuge + 5, kHuge, kHuge},            // less than one whole page: nothing
        {kHuge + 1, kHuge + 100, 2 * kHuge, 2 * kHuge},
        {3 * kHuge, 3 * kHuge, 3 * kHuge, 3 * kHuge},
    };
    for (const auto& c : cases) {
        uintptr_t begin = 1;
        uintptr_t end = 1;
        CHugePageHeapScope::WholeHugePages(c.from, c.to, &begin, &end);
        EXPECT_EQ(begin, c.begin) << c.from << ".." << c.to;
        EXPECT_EQ(end, c.end) << c.from << ".." << c.to;
    }
}

TEST(HugePageHeapScope, HeapGrownInTheScopeIsMarkedForHugePages)
{
    struct stat st {};
    if (stat("/sys/kernel/mm/transparent_hugepage", &st) != 0)
        GTEST_SKIP() << "no transparent huge pages in this kernel";
    std::vector<std::unique_ptr<char[]>> blocks;
    CHugePageHeapScope scope;
    // Small blocks, as the load makes them, well past any room the heap had before.
    for (size_t i = 0; i < (size_t(48) << 20) / 96; ++i)
        blocks.emplace_back(new char[96]);
    if (!scope.Advise())
        GTEST_SKIP() << "the heap is the sanitizer's own";
    const uintptr_t last = reinterpret_cast<uintptr_t>(blocks.back().get());
    EXPECT_NE(VmFlagsAt(last).find(" hg"), std::string::npos) << VmFlagsAt(last);
}
