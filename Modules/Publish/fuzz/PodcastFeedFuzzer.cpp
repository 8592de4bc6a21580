// The podcast feed read back from the server: any bytes are refused or taken; a feed taken
// gets a new show and must write out as a feed that reads back with that one show more (or
// be refused as unwritable, never sent broken).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "CPodcastFeed.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CPodcastFeed feed;
    if (FAILED(feed.Parse(std::string_view(reinterpret_cast<const char*>(data), size))))
        return 0;
    const int before = feed.GetItemCount();
    feed.UpdateChannel({"Channel & <Co>", "https://example.test/", "About \"it\"", "(c)", "dj@example.test"});
    PODCAST_ITEM item;
    item.title = "Show &#x41; \x01 <1>";
    item.description = std::string(reinterpret_cast<const char*>(data), size < 64 ? size : 64);
    item.guid = "urn:uuid:00000000-0000-4000-8000-000000000000";
    item.enclosureUrl = "https://example.test/show%201.mp3";
    item.enclosureBytes = 12345;
    item.published = 1700000000;
    feed.AddItemFirst(item);
    std::string xml;
    if (FAILED(feed.Serialize(&xml)))
        return 0;
    CPodcastFeed again;
    if (FAILED(again.Parse(xml)) || again.GetItemCount() != before + 1)
        std::abort();
    return 0;
}
