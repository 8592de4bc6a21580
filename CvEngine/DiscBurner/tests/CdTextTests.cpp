// CD-Text: the texts' conversion to ISO-8859-1, and the packs for the lead-in, cut until
// libburn accepts them when 99 long titles and performers are more than one block holds.
#include <gtest/gtest.h>

#include <libburn/libburn.h>

#include <cstdlib>

#include "BurnTestSupport.h"
#include "CCdText.h"
#include "Utf.h"

using namespace burntest;

namespace {

TEST(CdText, WideTextBecomesIso8859_1)
{
    const struct {
        std::u16string in;
        std::string out;
    } cases[] = {
        {u"Caf\u00e9", "Caf\xe9"},
        {u"\u00a0\u00ff", "\xa0\xff"},       // the whole upper half of ISO-8859-1 stays
        {u"\u0100\u65e5 Tokyo", "?? Tokyo"}, // outside it: one '?' a character
        {u"\U0001F600!", "?!"},              // a surrogate pair is one character
        {std::u16string(u"a") + char16_t(0xD800) + u"b", "a?b"},
        {u"a\nb\tc\rd", "a?b?c?d"},          // control characters never reach a cue sheet line
        {std::u16string(u"x") + char16_t(0x7F) + char16_t(0x85) + u"y", "x??y"},
        {std::u16string(u"ab\0cd", 5), "ab"},
        {u"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CCdText::FromWide(c.in), c.out) << Utf16ToUtf8(c.in);
    EXPECT_EQ(CCdText::FromWide(std::u16string(200, u'\u00e9')), std::string(160, '\xe9'));
    EXPECT_EQ(CCdText::FromWide(std::u16string(161, u'a')).size(), 160u);
    EXPECT_EQ(CCdText::FromWide(u"\U0001F600\U0001F600", 1), "?");
}

TEST(CdText, NarrowTextIsUtf8ElseWindows1252)
{
    EXPECT_EQ(CCdText::FromNarrow("Caf\xc3\xa9"), "Caf\xe9");
    EXPECT_EQ(CCdText::FromNarrow("Caf\xe9"), "Caf\xe9");
    EXPECT_EQ(CCdText::FromNarrow("\x80 5"), "? 5"); // the euro sign is not in ISO-8859-1
    EXPECT_EQ(CCdText::FromNarrow(nullptr), "");
}

// libburn's answer for packs of these texts, made directly: > 0 when it accepts them.
int LibburnAccepts(const std::vector<std::string>& titles, const std::vector<std::string>& performers)
{
    CLibburnUse libburn;
    burn::burn_session* session = burn::burn_session_create();
    std::string empty;
    burn::burn_session_set_cdtext(session, 0, 0x80, nullptr, reinterpret_cast<unsigned char*>(empty.data()), 1, 0);
    burn::burn_session_set_cdtext(session, 0, 0x81, nullptr, reinterpret_cast<unsigned char*>(empty.data()), 1, 0);
    for (size_t i = 0; i < titles.size(); ++i) {
        burn::burn_track* track = burn::burn_track_create();
        std::string title = titles[i], performer = performers[i];
        burn::burn_track_set_cdtext(track, 0, 0x80, nullptr, reinterpret_cast<unsigned char*>(title.data()),
                                    int(title.size() + 1), 0);
        burn::burn_track_set_cdtext(track, 0, 0x81, nullptr, reinterpret_cast<unsigned char*>(performer.data()),
                                    int(performer.size() + 1), 0);
        burn::burn_session_add_track(session, track, BURN_POS_END);
        burn::burn_track_free(track);
    }
    unsigned char* packs = nullptr;
    int count = 0;
    const int result = burn::burn_cdtext_from_session(session, &packs, &count, 0);
    std::free(packs);
    burn::burn_session_free(session);
    CLibburnLibrary::TakeErrorCode(0);
    return result;
}

TEST(CdText, ShortTextsAreKept)
{
    std::vector<std::string> titles = {"One", "", "Three"}, performers = {"A", "B", ""};
    std::vector<BYTE> packs;
    ASSERT_EQ(CCdText::Build(&titles, &performers, &packs), 0);
    EXPECT_EQ(titles, (std::vector<std::string>{"One", "", "Three"}));
    EXPECT_EQ(performers, (std::vector<std::string>{"A", "B", ""}));
    ASSERT_FALSE(packs.empty());
    EXPECT_EQ(packs.size() % 18, 0u);
    // Pack type, track number: the first packs are the disc's and first track's titles.
    EXPECT_EQ(packs[0], 0x80);

    std::vector<std::string> none(3), noPerformers(3);
    EXPECT_EQ(CCdText::Build(&none, &noPerformers, &packs), 0);
    EXPECT_TRUE(packs.empty());
}

TEST(CdText, NinetyNineLongTitlesAreCutLongestFirstUntilLibburnAcceptsThem)
{
    std::vector<std::string> titles, performers;
    for (int i = 0; i < 99; ++i) {
        // Every tenth track has short texts; the others 160 characters.
        const bool shortTexts = i % 10 == 3;
        titles.push_back(shortTexts ? "T" + std::to_string(i) : std::string(160, char('a' + i % 26)));
        performers.push_back(shortTexts ? "P" : std::string(160, char('A' + i % 26)));
    }
    // One block cannot hold them: libburn refuses the whole block.
    ASSERT_LE(LibburnAccepts(titles, performers), 0);

    std::vector<std::string> cutTitles = titles, cutPerformers = performers;
    std::vector<BYTE> packs;
    ASSERT_EQ(CCdText::Build(&cutTitles, &cutPerformers, &packs), 0);
    ASSERT_FALSE(packs.empty());
    EXPECT_GT(LibburnAccepts(cutTitles, cutPerformers), 0);

    // The long texts share one length, the longest that fits; the short ones are whole.
    const size_t length = cutTitles[0].size();
    ASSERT_GT(length, 0u);
    ASSERT_LT(length, 160u);
    for (int i = 0; i < 99; ++i) {
        EXPECT_FALSE(cutTitles[i].empty()) << i;
        if (i % 10 == 3) {
            EXPECT_EQ(cutTitles[i], titles[i]);
            EXPECT_EQ(cutPerformers[i], performers[i]);
        } else {
            EXPECT_EQ(cutTitles[i], titles[i].substr(0, length)) << i;
            EXPECT_EQ(cutPerformers[i], performers[i].substr(0, length)) << i;
        }
    }
    std::vector<std::string> longerTitles = titles, longerPerformers = performers;
    for (int i = 0; i < 99; ++i) {
        longerTitles[i].resize(std::min(titles[i].size(), length + 1));
        longerPerformers[i].resize(std::min(performers[i].size(), length + 1));
    }
    EXPECT_LE(LibburnAccepts(longerTitles, longerPerformers), 0);
}

} // namespace
