/*
 * Keeps clipboard contents in memory as one byte block per format id, with ids handed out by name.
 * The methods share the single ClipboardState behind State() and hold its lock for their whole
 * access. A caller first gets an id from RegisterFormat, since SetData refuses ids that were not
 * handed out. Allocation failures become 0 or FALSE and do not escape as exceptions.
 */
#include "Clipboard.h"

#include <map>
#include <mutex>
#include <new>
#include <string>

namespace {

struct ClipboardState {
    std::mutex lock;
    std::map<std::u16string, UINT> formats; // name -> id
    std::map<UINT, std::vector<BYTE>> data; // id -> bytes
    UINT nextFormat = CClipboard::kFirstRegisteredFormat;
};

// Built on first use so that static initialisers elsewhere may already use the clipboard.
ClipboardState& State()
{
    static ClipboardState state;
    return state;
}

// Ids are handed out without gaps, so a range test replaces a search of the names. The caller must
// hold s.lock.
bool IsRegistered(const ClipboardState& s, UINT format)
{
    return format >= CClipboard::kFirstRegisteredFormat && format < s.nextFormat;
}

} // namespace

UINT CClipboard::RegisterFormat(const WCHAR* name)
{
    if (name == nullptr || name[0] == 0)
        return 0;
    ClipboardState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    try {
        std::u16string key(name);
        auto it = s.formats.find(key);
        if (it != s.formats.end())
            return it->second;
        // 0xFFFF itself is not handed out: ids run from 0xC000 to 0xFFFE, 16383 names in all.
        if (s.nextFormat == 0xFFFF)
            return 0;
        const UINT id = s.nextFormat;
        s.formats.emplace(std::move(key), id);
        // Advanced only after the insert succeeded, so a failed allocation uses up no id.
        ++s.nextFormat;
        return id;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

BOOL CClipboard::SetData(UINT format, const void* data, size_t size)
{
    if (data == nullptr && size != 0)
        return FALSE;
    ClipboardState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!IsRegistered(s, format))
        return FALSE;
    try {
        const BYTE* bytes = static_cast<const BYTE*>(data);
        // The copy is complete before the stored block is touched, so a failed allocation leaves
        // the old data. NULL with size 0 stores an empty block, which still counts as available.
        std::vector<BYTE> copy(bytes, bytes + size);
        s.data[format].swap(copy);
    } catch (const std::bad_alloc&) {
        return FALSE;
    }
    return TRUE;
}

BOOL CClipboard::GetData(UINT format, std::vector<BYTE>& out)
{
    out.clear();
    ClipboardState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    // find, unlike operator[], adds no empty entry that IsFormatAvailable would then report.
    auto it = s.data.find(format);
    if (it == s.data.end())
        return FALSE;
    try {
        out = it->second;
    } catch (const std::bad_alloc&) {
        out.clear();
        return FALSE;
    }
    return TRUE;
}

BOOL CClipboard::IsFormatAvailable(UINT format)
{
    ClipboardState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.data.count(format) != 0 ? TRUE : FALSE;
}

void CClipboard::Empty()
{
    ClipboardState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.data.clear();
}
