/*
 * Builds the show's web page as one string, with the HTML escaping it needs. Titles and
 * description pass through CleanText and then EscapeHtml; addresses are percent-escaped by
 * WebAddressOf first and HTML-escaped second.
 */
#include "ShowPage.h"

#include "PublishRequest.h"

std::string EscapeHtml(const std::string& text)
{
    std::string out;
    // One pass over the input, so the & of a reference just written is not escaped again: < gives
    // &lt; and not &amp;lt;.
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out.push_back(c);
        }
    }
    return out;
}

std::string BuildShowPage(const PUBLISH_REQUEST& request, std::time_t published)
{
    const std::string title = EscapeHtml(CPodcastFeed::CleanText(request.showTitle));
    const std::string channel = EscapeHtml(CPodcastFeed::CleanText(request.channel.title));
    const std::string audio = EscapeHtml(WebAddressOf(request, request.audioName));
    const std::string feed = EscapeHtml(WebAddressOf(request, request.feedName));
    std::string description;
    // One paragraph per line of the description.
    std::string line;
    // The added line break closes the last line, which would otherwise never become a paragraph.
    // Empty lines give none: "a\n\nb" makes two paragraphs.
    const std::string text = CPodcastFeed::CleanText(request.showDescription) + "\n";
    for (char c : text) {
        if (c == '\n') {
            if (!line.empty())
                description += "  <p>" + EscapeHtml(line) + "</p>\n";
            line.clear();
        } else if (c != '\r') {
            line.push_back(c);
        }
    }
    // The description goes in without escaping here, since its lines were escaped one by one and
    // its <p> tags must stay tags.
    return "<!DOCTYPE html>\n"
           "<html>\n"
           "<head>\n"
           "  <meta charset=\"utf-8\">\n"
           "  <title>" + title + "</title>\n"
           "  <link rel=\"alternate\" type=\"application/rss+xml\" title=\"" + channel + "\" href=\"" + feed + "\">\n"
           "</head>\n"
           "<body>\n"
           "  <h1>" + title + "</h1>\n"
           "  <p>" + channel + " &middot; " + EscapeHtml(CPodcastFeed::Rfc822Date(published)) + "</p>\n"
           + description +
           "  <audio controls preload=\"none\" src=\"" + audio + "\"></audio>\n"
           "  <p><a href=\"" + audio + "\">Download the show</a> &middot; <a href=\"" + feed + "\">Subscribe</a></p>\n"
           "</body>\n"
           "</html>\n";
}
