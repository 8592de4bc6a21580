// The show's web page: a small HTML5 page with the show's title and description, the channel,
// a player and a download link for the audio, and the feed to subscribe to. Every text is
// escaped for HTML; the addresses come from the checked web address.
#pragma once

#include <ctime>
#include <string>

struct PUBLISH_REQUEST;

std::string BuildShowPage(const PUBLISH_REQUEST& request, std::time_t published);
// text with & < > " ' written as character references.
std::string EscapeHtml(const std::string& text);
