// What one publish needs, read from the publishing settings list (the podcast wizard's values)
// and checked before anything is sent: the file names must be single names the server can
// take, the web address an http or https address (it becomes the shows' download links in the
// feed and the page), the FTP texts free of line breaks.
#pragma once

#include <string>

#include "CFtpSession.h"
#include "CPodcastFeed.h"
#include "WinTypes.h"

class IIdBstrList;

struct PUBLISH_REQUEST {
    PODCAST_CHANNEL channel;
    std::string showTitle, showDescription;
    std::string audioName, feedName, pageName;
    std::string webUrl;    // without a trailing '/'
    bool upload = false;   // the FTP entries are in the list
    FTP_ACCOUNT account;
};

// An address that is not http or https (or none, when uploading).
constexpr HRESULT kHrBadWebAddress = static_cast<HRESULT>(0x80041030u);

// Reads the list. S_OK; E_POINTER; CFtpSession::kHrBadName for a file name or FTP text that
// cannot be sent; kHrBadWebAddress.
HRESULT ReadPublishRequest(IIdBstrList* list, PUBLISH_REQUEST* out);

// text percent-escaped for a URL path segment (every byte but A-Z a-z 0-9 - . _ ~).
std::string EscapeUrlSegment(const std::string& text);
// The web address of a file of the show: webUrl, '/', the escaped name.
std::string WebAddressOf(const PUBLISH_REQUEST& request, const std::string& name);
