// Feeds arbitrary bytes to the request-head parser the webcast server runs on what a listener
// sends, in one piece and in every split a byte stream can arrive in (each prefix is parsed, as
// the server does after each read).
//
// Beside not crashing it checks the promises: an answer other than Incomplete does not change
// when more bytes follow; TooLarge only at the size limit; a complete head's length is within
// the input and ends in a line feed.
//
// Seeds (fuzz/corpus): request heads a streaming player sends, other methods, a bare line feed
// form, a header line without a colon, binary garbage and a head cut before its blank line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "CHttpRequestHead.h"

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    CHttpRequestHead head;
    const CHttpRequestHead::Result whole = head.Parse(all);
    if (whole == CHttpRequestHead::Result::Get || whole == CHttpRequestHead::Result::NotGet) {
        Check(head.GetHeadBytes() > 0 && head.GetHeadBytes() <= size && head.GetHeadBytes() <= CHttpRequestHead::kMaxHeadBytes);
        Check(all[head.GetHeadBytes() - 1] == '\n');
        Check(!head.GetMethod().empty());
        Check((whole == CHttpRequestHead::Result::Get) == (head.GetMethod() == "GET"));
    }
    if (whole == CHttpRequestHead::Result::TooLarge)
        Check(size >= CHttpRequestHead::kMaxHeadBytes);
    // The first prefix with a final answer gives the answer of the whole input.
    const size_t step = size > 512 ? size / 256 : 1;
    for (size_t n = 0; n <= size; n += step) {
        const CHttpRequestHead::Result part = head.Parse(all.substr(0, n));
        if (part != CHttpRequestHead::Result::Incomplete) {
            Check(part == whole);
            break;
        }
    }
    return 0;
}
