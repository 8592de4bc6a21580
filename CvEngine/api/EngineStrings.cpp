/*
 * Holds the engine's constant one-entry string table and hands out its address as an HINSTANCE.
 */
#include "EngineStrings.h"

#include <iterator>

namespace {

constexpr CVSTRINGTABLE_ENTRY kEntries[] = {
    {IDS_ENGINE_PRODUCT_NAME, u"Corvantide Engine Sprint 7"},
};
constexpr CVSTRINGTABLE kTable = {kEntries, std::size(kEntries)};

} // namespace

HINSTANCE GetEngineStringTable()
{
    return &kTable;
}
