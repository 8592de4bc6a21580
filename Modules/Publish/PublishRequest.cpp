/*
 * Turns the numbered entries of a settings list into a PUBLISH_REQUEST and builds the web
 * addresses of the published files from it. ReadPublishRequest copies all entries first and checks
 * them afterwards, so their order in the list does not matter. WebAddressOf counts on that work:
 * it adds its own '/' to a webUrl that has lost its trailing ones.
 */
#include "PublishRequest.h"

#include <algorithm>
#include <cctype>

#include "CatalogDbInterfaces.h"
#include "IPublisher.h"
#include "Utf.h"

namespace {

bool StartsWithNoCase(const std::string& text, const char* prefix)
{
    // Only text is lowered, so prefix must be given in lower case; a text shorter than the prefix
    // does not match.
    for (size_t i = 0; prefix[i]; ++i)
        if (i >= text.size() || std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    return true;
}

} // namespace

std::string EscapeUrlSegment(const std::string& text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Works on bytes, unsigned so that c >> 4 stays within 0 to 15: a UTF-8 é (C3 A9) becomes
    // %C3%A9.
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out.push_back(char(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

std::string WebAddressOf(const PUBLISH_REQUEST& request, const std::string& name)
{
    return request.webUrl + "/" + EscapeUrlSegment(name);
}

HRESULT ReadPublishRequest(IIdBstrList* list, PUBLISH_REQUEST* out)
{
    if (!list || !out)
        return E_POINTER;
    *out = PUBLISH_REQUEST();
    bool haveServer = false;
    LONG id = 0;
    CCVString text;
    // Stops at the first index that does not answer S_OK; of two entries with the same id the
    // later one wins.
    for (LONG i = 0; list->GetAt(i, &id, &text) == S_OK; ++i) {
        std::string value = Utf16ToUtf8(text.View());
        switch (id) {
        case PUBLISH_CHANNEL_TITLE: out->channel.title = value; break;
        case PUBLISH_CHANNEL_DESCRIPTION: out->channel.description = value; break;
        case PUBLISH_CHANNEL_LINK: out->channel.link = value; break;
        case PUBLISH_COPYRIGHT: out->channel.copyright = value; break;
        case PUBLISH_EMAIL: out->channel.email = value; break;
        case PUBLISH_SHOW_TITLE: out->showTitle = value; break;
        case PUBLISH_SHOW_DESCRIPTION: out->showDescription = value; break;
        case PUBLISH_AUDIO_FILE_NAME: out->audioName = value; break;
        case PUBLISH_FEED_FILE_NAME: out->feedName = value; break;
        case PUBLISH_PAGE_FILE_NAME: out->pageName = value; break;
        case PUBLISH_WEB_URL: out->webUrl = value; break;
        case PUBLISH_FTP_SERVER: out->account.server = value; haveServer = true; break;
        case PUBLISH_FTP_FOLDER: out->account.folder = value; break;
        case PUBLISH_FTP_USER: out->account.user = value; break;
        case PUBLISH_FTP_PASSWORD: out->account.password = value; break;
        default: break; // the staging folder is the export's, not the upload's
        }
        std::fill(value.begin(), value.end(), '\0');
    }
    // An empty server counts as no upload, and the request is then accepted without the name and
    // address checks below.
    out->upload = haveServer && !out->account.server.empty();
    while (!out->webUrl.empty() && out->webUrl.back() == '/')
        out->webUrl.pop_back();
    if (!out->upload)
        return S_OK;
    for (const std::string* name : {&out->audioName, &out->feedName, &out->pageName})
        if (FAILED(CFtpSession::CheckFileName(*name)))
            return CFtpSession::kHrBadName;
    // Blanks, quotes and angle brackets are refused as well, because the address is written into
    // the feed and the page.
    if (FAILED(CFtpSession::CheckCommandText(out->webUrl)) ||
        !(StartsWithNoCase(out->webUrl, "http://") || StartsWithNoCase(out->webUrl, "https://")) ||
        out->webUrl.find_first_of(" \t\"<>") != std::string::npos)
        return kHrBadWebAddress;
    return S_OK;
}
