// The podcast's RSS 2.0 feed: read from the server as it is, the new show put in front of the
// shows already there, the channel kept (its own elements and any the user or another tool
// added; only the texts this system manages are set, and only from non-empty values), and
// written back. A new feed has the channel and the one show.
//
// Reading is strict about structure: text that is not well-formed XML, or whose root is not
// <rss> with a <channel>, is refused (kHrFeedDamaged) rather than replaced, so that a feed the
// system cannot read is never overwritten and its shows are never lost. Texts put into the
// feed lose the control characters XML cannot carry.
//
// Not locked: one thread at a time.
#pragma once

#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "WinTypes.h"

class TiXmlDocument;
class TiXmlElement;

struct PODCAST_CHANNEL {
    std::string title, link, description, copyright, email;
};

struct PODCAST_ITEM {
    std::string title, description, link;
    std::string guid;            // unique per show, not a link
    std::string enclosureUrl;    // the audio file's address
    unsigned long long enclosureBytes = 0;
    std::string enclosureType = "audio/mpeg";
    std::time_t published = 0;
};

class CPodcastFeed {
public:
    static constexpr HRESULT kHrFeedDamaged = static_cast<HRESULT>(0x80041020u);
    // The feed would not read back as the same well-formed feed (text the XML writer cannot
    // carry): nothing is written.
    static constexpr HRESULT kHrFeedUnwritable = static_cast<HRESULT>(0x80041021u);
    // Feeds larger than this are not read (a feed of thousands of shows stays far below it).
    static constexpr size_t kMaxFeedBytes = size_t(8) << 20;

    CPodcastFeed();
    ~CPodcastFeed();
    CPodcastFeed(const CPodcastFeed&) = delete;
    CPodcastFeed& operator=(const CPodcastFeed&) = delete;

    // Takes an existing feed. S_OK; kHrFeedDamaged (the feed is then empty).
    HRESULT Parse(std::string_view xml);
    // Starts a new feed with this channel.
    void Create(const PODCAST_CHANNEL& channel);
    // Sets the channel's managed texts from the non-empty values.
    void UpdateChannel(const PODCAST_CHANNEL& channel);
    // Puts item before the first show; the channel's lastBuildDate becomes its date.
    void AddItemFirst(const PODCAST_ITEM& item);

    int GetItemCount() const;
    // The feed as UTF-8 XML with its declaration, checked by reading it back: S_OK;
    // kHrFeedUnwritable (*xml empty).
    HRESULT Serialize(std::string* xml) const;

    // An RFC 822 date as RSS wants it ("Tue, 05 Mar 2024 20:15:00 +0000"), in UTC, in English
    // whatever the locale.
    static std::string Rfc822Date(std::time_t t);
    // text without the control characters XML 1.0 cannot carry (tab, LF and CR stay), with
    // bytes that are not UTF-8 replaced, and with "&#x" written "&#X" (the XML writer would
    // take it for a character reference and pass it through unescaped).
    static std::string CleanText(std::string_view text);

private:
    TiXmlElement* Channel() const;

    std::unique_ptr<TiXmlDocument> m_doc;
};
