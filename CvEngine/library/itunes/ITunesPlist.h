// Reading the values of the iTunes library file, an Apple property list: a <dict> holds <key>
// elements each followed by its value element (<string>, <integer>, <true/>, <false/>, <dict>,
// <array>, ...). Private to the iTunes reader.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "CCVString.h"

class TiXmlElement;

namespace Corvantide::iTunes::Plist {

// Calls visit(key, value) for each key of dict (a <dict>; nothing for any other element) in
// document order; value is NULL for a key without a value element. A key element without text
// has the empty key (UTF-8 as in the file).
void ForEachEntry(const TiXmlElement* dict,
                  const std::function<void(std::string_view key, const TiXmlElement* value)>& visit);

// TRUE when element is named name (NULL is never).
bool Is(const TiXmlElement* element, const char* name);
// The text of a <string> as UTF-16 (invalid UTF-8 becomes U+FFFD); empty for any other element.
CCVString Text(const TiXmlElement* value);
// The value of an <integer>, clamped to the 32-bit range; fallback for any other element or
// text that is not a whole decimal number.
int Integer(const TiXmlElement* value, int fallback = 0);
// TRUE only for <true/>.
bool IsTrue(const TiXmlElement* value);

// What TinyXML would have to build for xml, counted before it parses (it parses elements
// recursively and checks each new attribute against all earlier ones of its element).
struct Shape {
    size_t depth = 0;      // the deepest element nesting, never less than TinyXML's
    size_t attributes = 0; // the most attributes of one element, never fewer than TinyXML's
};
// Comments, CDATA and declarations are passed over as TinyXML passes them. Stops once either
// count passes limit.
Shape ScanShape(std::string_view xml, size_t limit);

// The local path of a "file:" URL ("file:///a/b", "file://localhost/a/b", "file:/a/b"), its
// percent escapes decoded as UTF-8. A drive path ("file://localhost/C:/x") comes back as "C:/x".
// Empty for other schemes, other hosts, an escaped 0 byte or an empty path.
CCVString FileUrlToPath(std::string_view url);
// The same for a location written on any machine: a file on another host comes back as
// "//host/path", so that it can be mapped to where the music lives now.
CCVString FileUrlToLocation(std::string_view url);

} // namespace Corvantide::iTunes::Plist
