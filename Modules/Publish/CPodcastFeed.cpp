/*
 * Holds a podcast feed as an XML tree that is either parsed from existing text or built anew,
 * edited in place and written out again. The edits reach the tree through Channel() and do nothing
 * while it has no channel, as after a refused Parse. Serialize reads its own output back in a
 * second object before handing it over. Titles, descriptions and addresses from callers pass
 * through CleanText on their way in.
 */
#include "CPodcastFeed.h"

#include <tinyxml.h>

#include "Utf.h"

namespace {

// The managed channel elements, in the order a new feed lists them.
const char* const kChannelElements[] = {"title", "link", "description", "copyright", "managingEditor"};

// The index is a position in kChannelElements, so both orders must change together: 1 is "link" in
// each. The default branch serves the last entry, managingEditor.
std::string ChannelValue(const PODCAST_CHANNEL& c, int index)
{
    switch (index) {
    case 0:
        return c.title;
    case 1:
        return c.link;
    case 2:
        return c.description;
    case 3:
        return c.copyright;
    default:
        return c.email;
    }
}

// Replaces the text of parent's first child element name (made at the end when missing).
void SetChildText(TiXmlElement* parent, const char* name, const std::string& text)
{
    TiXmlElement* child = parent->FirstChildElement(name);
    if (!child)
        child = parent->InsertEndChild(TiXmlElement(name))->ToElement();
    // Clear drops the child nodes, nested markup included, while the element keeps its attributes
    // and its place in the parent.
    child->Clear();
    child->InsertEndChild(TiXmlText(CPodcastFeed::CleanText(text)));
}

void AddChildText(TiXmlElement* parent, const char* name, const std::string& text)
{
    TiXmlElement child(name);
    child.InsertEndChild(TiXmlText(CPodcastFeed::CleanText(text)));
    parent->InsertEndChild(child);
}

} // namespace

CPodcastFeed::CPodcastFeed() : m_doc(std::make_unique<TiXmlDocument>()) {}

CPodcastFeed::~CPodcastFeed() = default;

std::string CPodcastFeed::CleanText(std::string_view text)
{
    // Invalid UTF-8 is replaced on the way through UTF-16 (U+FFFD), then control characters go.
    const std::u16string wide = Utf8ToUtf16(text);
    std::u16string kept;
    for (char16_t c : wide)
        if (c >= 0x20 ? (c != 0xFFFE && c != 0xFFFF) : (c == u'\t' || c == u'\n' || c == u'\r'))
            kept.push_back(c);
    // TinyXML looks for a lower-case x: "&#x41;" becomes "&#X41;", its ampersand is then escaped,
    // and the feed shows those characters instead of "A".
    for (size_t at = kept.find(u"&#x"); at != std::u16string::npos; at = kept.find(u"&#x", at + 3))
        kept[at + 2] = u'X';
    return Utf16ToUtf8(kept);
}

std::string CPodcastFeed::Rfc822Date(std::time_t t)
{
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // tm counts months from 0, weekdays from Sunday and years from 1900: Tuesday 5 March 2024 has
    // tm_mon 2, tm_wday 2 and tm_year 124.
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d +0000", kDays[utc.tm_wday], utc.tm_mday,
                  kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

HRESULT CPodcastFeed::Parse(std::string_view xml)
{
    // Replacing the document first means that a feed refused for its size leaves nothing of the
    // previous one behind.
    m_doc = std::make_unique<TiXmlDocument>();
    if (xml.size() > kMaxFeedBytes) {
        return kHrFeedDamaged;
    }
    const std::string text(xml);
    m_doc->Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    TiXmlElement* root = m_doc->RootElement();
    // Empty text has no root, so an empty file counts as damaged and not as a new feed.
    if (m_doc->Error() || !root || root->ValueStr() != "rss" || !root->FirstChildElement("channel")) {
        m_doc = std::make_unique<TiXmlDocument>();
        return kHrFeedDamaged;
    }
    return S_OK;
}

void CPodcastFeed::Create(const PODCAST_CHANNEL& channel)
{
    m_doc = std::make_unique<TiXmlDocument>();
    TiXmlElement rss("rss");
    rss.SetAttribute("version", "2.0");
    // TinyXML inserts a copy and returns a pointer to it; the channel must be added to that copy,
    // not to rss.
    TiXmlElement* root = m_doc->InsertEndChild(rss)->ToElement();
    TiXmlElement* c = root->InsertEndChild(TiXmlElement("channel"))->ToElement();
    for (int i = 0; i < int(std::size(kChannelElements)); ++i)
        SetChildText(c, kChannelElements[i], ChannelValue(channel, i));
    SetChildText(c, "generator", "Corvantide Mix");
}

TiXmlElement* CPodcastFeed::Channel() const
{
    TiXmlElement* root = m_doc->RootElement();
    return root ? root->FirstChildElement("channel") : nullptr;
}

void CPodcastFeed::UpdateChannel(const PODCAST_CHANNEL& channel)
{
    TiXmlElement* c = Channel();
    if (!c)
        return;
    for (int i = 0; i < int(std::size(kChannelElements)); ++i) {
        const std::string value = ChannelValue(channel, i);
        if (!value.empty())
            SetChildText(c, kChannelElements[i], value);
    }
}

void CPodcastFeed::AddItemFirst(const PODCAST_ITEM& item)
{
    TiXmlElement* c = Channel();
    if (!c)
        return;
    // The item is completed as a local element because insertion copies it with its children; what
    // is added to element after that would not reach the feed.
    TiXmlElement element("item");
    AddChildText(&element, "title", item.title);
    if (!item.description.empty())
        AddChildText(&element, "description", item.description);
    if (!item.link.empty())
        AddChildText(&element, "link", item.link);
    AddChildText(&element, "pubDate", Rfc822Date(item.published));
    TiXmlElement guid("guid");
    guid.SetAttribute("isPermaLink", "false");
    guid.InsertEndChild(TiXmlText(CleanText(item.guid)));
    element.InsertEndChild(guid);
    TiXmlElement enclosure("enclosure");
    enclosure.SetAttribute("url", CleanText(item.enclosureUrl));
    enclosure.SetAttribute("length", std::to_string(item.enclosureBytes));
    enclosure.SetAttribute("type", item.enclosureType);
    element.InsertEndChild(enclosure);
    if (TiXmlElement* first = c->FirstChildElement("item"))
        c->InsertBeforeChild(first, element);
    else
        c->InsertEndChild(element);
    SetChildText(c, "lastBuildDate", Rfc822Date(item.published));
}

int CPodcastFeed::GetItemCount() const
{
    int count = 0;
    if (TiXmlElement* c = Channel())
        for (TiXmlElement* e = c->FirstChildElement("item"); e; e = e->NextSiblingElement("item"))
            ++count;
    return count;
}

HRESULT CPodcastFeed::Serialize(std::string* xml) const
{
    xml->clear();
    TiXmlPrinter printer;
    printer.SetIndent("  ");
    // The declaration that came with the feed is skipped because a fresh one is written below;
    // other top-level nodes, such as comments, are kept.
    for (const TiXmlNode* node = m_doc->FirstChild(); node; node = node->NextSibling())
        if (!node->ToDeclaration())
            node->Accept(&printer);
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + printer.Str();
    // Texts kept from the feed as read may hold what the writer passes through unescaped;
    // such a feed is not sent.
    CPodcastFeed check;
    // Parse applies its size limit here too, so a feed that grew past 8 MiB is refused. The count
    // catches items lost or gained in reading back.
    if (FAILED(check.Parse(text)) || check.GetItemCount() != GetItemCount())
        return kHrFeedUnwritable;
    *xml = std::move(text);
    return S_OK;
}
