// Transition templates: the shipped transitions file, and a table of documents covering the
// flag rules, marker attributes, defaults, unknown elements and broken input.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "CMarker.h"
#include "CTransTemplateMgr.h"

namespace {

CCVString Wide(const char* text)
{
    return CCVString(text, -1);
}

std::string NameOf(const CTransTemplateMgr& mgr, LONG index)
{
    CCVString name;
    return mgr.GetName(index, &name) ? name.ToUtf8() : std::string("<none>");
}

// Checks the installed data against fixed expectations, so a change to the order, names or count
// of the shipped templates must be matched here. The path comes from the running program's own
// link and not from the current directory.
TEST(Transitions, ShippedFileLoads)
{
    // The build copies the file into the program folder, where the tests run from.
    const std::filesystem::path path =
        std::filesystem::read_symlink("/proc/self/exe").parent_path() / "transitions.xml";
    CTransTemplateMgr mgr;
    // With -1 the caller names no default, which leaves the choice to the file.
    ASSERT_EQ(mgr.Load(CCVString(path.u16string()), -1), S_OK);
    ASSERT_EQ(mgr.GetCount(), 6);
    EXPECT_EQ(NameOf(mgr, 0), "Beat mix");
    EXPECT_EQ(NameOf(mgr, 5), "Pause");
    EXPECT_EQ(mgr.GetDefaultIndex(), 0);

    CSmartPtr<CTransTemplate> t;
    ASSERT_TRUE(mgr.GetDefault(&t));
    EXPECT_TRUE(t->GetBeatmix());
    EXPECT_TRUE(t->GetOverlap());
    CMusicTime length;
    ASSERT_TRUE(t->GetOutroLength(&length));
    EXPECT_EQ(length.GetMeasures(), 4.0); // 16 beats

    ASSERT_TRUE(mgr.FindByName(Wide("Beat mix with bass swap"), &t));
    EXPECT_TRUE(t->OutroHasKind(MARKER_KIND_BASS));
    EXPECT_TRUE(t->IntroHasKind(MARKER_KIND_BASS));
    EXPECT_FALSE(t->OutroHasKind(MARKER_KIND_TREBLE));
    ASSERT_TRUE(mgr.FindByName(Wide("Echo out"), &t));
    EXPECT_TRUE(t->OutroHasKind(MARKER_KIND_TREBLE | MARKER_KIND_MID));
    EXPECT_FALSE(mgr.FindByName(Wide("beat mix"), &t)); // case-sensitive

    LONG pause = -1;
    ASSERT_TRUE(mgr.FindPauseTemplate(&pause));
    EXPECT_EQ(pause, 5);
    ASSERT_TRUE(mgr.GetAt(pause, &t));
    EXPECT_FALSE(t->GetOverlap());
    EXPECT_EQ(t->GetOutroPoints().GetCount(), 0);
}

// A failed load must leave a manager that is empty but usable: each lookup answers false, even
// though a default index of 2 was passed in.
TEST(Transitions, MissingFile)
{
    CTransTemplateMgr mgr;
    EXPECT_EQ(mgr.Load(Wide("/nonexistent/folder/transitions.xml"), 2), CV_E_TRANSITIONS_NOFILE);
    EXPECT_EQ(mgr.GetCount(), 0);
    CSmartPtr<CTransTemplate> t;
    EXPECT_FALSE(mgr.GetDefault(&t));
    EXPECT_FALSE(mgr.GetAt(0, &t));
    CCVString name;
    EXPECT_FALSE(mgr.GetName(0, &name));
    LONG index = -1;
    EXPECT_FALSE(mgr.FindPauseTemplate(&index));
}

// Loads the same document twice and then a broken one through a single manager. CV_TEST_TMP, when
// set, picks the folder; otherwise the system's temporary one is used.
TEST(Transitions, ReloadReplacesTheList)
{
    const char* dir = std::getenv("CV_TEST_TMP");
    const std::filesystem::path folder = dir ? dir : std::filesystem::temp_directory_path().string();
    std::filesystem::create_directories(folder);
    const std::filesystem::path path = folder / "transitions-reload.xml";
    {
        // The enclosing block closes the stream, which flushes the text before Load reads it.
        std::ofstream out(path, std::ios::binary);
        out << "<transitions><transition><name>One</name></transition></transitions>";
    }
    CTransTemplateMgr mgr;
    ASSERT_EQ(mgr.Load(CCVString(path.u16string()), -1), S_OK);
    ASSERT_EQ(mgr.Load(CCVString(path.u16string()), -1), S_OK);
    // One and not two: the second load replaced the list instead of adding to it.
    EXPECT_EQ(mgr.GetCount(), 1);
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << "<transitions><transition>";
    }
    // A document that breaks off also empties the list; the template from the earlier good load is
    // not kept.
    EXPECT_EQ(mgr.Load(CCVString(path.u16string()), -1), CV_E_TRANSITIONS_MALFORMED);
    EXPECT_EQ(mgr.GetCount(), 0);
    std::filesystem::remove(path);
}

// One document and what must come of it. When count is zero the fields from name on are not looked
// at, and without an outro point the last three are not, so such rows fill them with zeros.
struct DocCase {
    const char* id;
    const char* xml;
    // Default index passed in by the caller; -1 lets the first template marked as default win.
    LONG defaultIn;
    HRESULT hr;
    LONG count;
    // Index expected afterwards, -1 when neither the caller nor the document names one.
    LONG defaultOut;
    // First template, when there is one.
    const char* name;
    BOOL beatmix, overlap, pause;
    LONG outroPoints, introPoints;
    // First outro point, when there is one.
    double offsetMeasures;
    float gain;
    DWORD kind;
};

class Document : public testing::TestWithParam<DocCase> {};

// The counts are checked with ASSERT because the reads after them use index 0, which an empty list
// does not have. Offsets and gains are compared exactly, so the rows use values that binary
// floating point can hold, such as 0.5 and -1.5.
TEST_P(Document, ReadsAsExpected)
{
    const DocCase& c = GetParam();
    CTransTemplateMgr mgr;
    // The length goes along with the pointer and marks where the text ends, which matters for the
    // row cut inside a UTF-8 character.
    EXPECT_EQ(mgr.LoadFromText(c.xml, std::char_traits<char>::length(c.xml), c.defaultIn), c.hr);
    ASSERT_EQ(mgr.GetCount(), c.count);
    EXPECT_EQ(mgr.GetDefaultIndex(), c.defaultOut);
    if (c.count == 0)
        return;
    CSmartPtr<CTransTemplate> t;
    ASSERT_TRUE(mgr.GetAt(0, &t));
    EXPECT_EQ(t->GetName().ToUtf8(), c.name);
    EXPECT_EQ(t->GetBeatmix(), c.beatmix);
    EXPECT_EQ(t->GetOverlap(), c.overlap);
    EXPECT_EQ(t->GetPause(), c.pause);
    ASSERT_EQ(t->GetOutroPoints().GetCount(), c.outroPoints);
    EXPECT_EQ(t->GetIntroPoints().GetCount(), c.introPoints);
    if (c.outroPoints > 0) {
        const TRANSITION_POINT& p = t->GetOutroPoints().GetAt(0);
        EXPECT_EQ(p.offset.GetMeasures(), c.offsetMeasures);
        EXPECT_EQ(p.gain, c.gain);
        EXPECT_EQ(p.kind, c.kind);
    }
}

// kNone answers well-formed XML that holds no transition, kBad text that is not well-formed. In
// both cases the list stays empty.
constexpr HRESULT kNone = CV_S_TRANSITIONS_NONE;
constexpr HRESULT kBad = CV_E_TRANSITIONS_MALFORMED;
// Kind expected of a point whose marker has no type attribute.
constexpr DWORD kLevel = kTransitionLevelKind;

// Offsets are written in beats, four to a measure: '2' reads as 0.5 and ' +8beats' as 2.0, since
// text after the number is ignored. Only a lower-case "yes" sets a flag; "Yes" turns overlap off
// although its default is on. A gain of 1e300 is clamped to the largest float, while an offset of
// 1e400, too big even for a double, reads as zero. In UnknownElementsAreRead, junk and note come
// before the first transition and marker and are skipped, which leaves two templates and two
// points. A default index from the caller stays even beyond the list: 3 with two templates.
INSTANTIATE_TEST_SUITE_P(Cases, Document, testing::Values(
    DocCase{"Minimal", "<transitions><transition/></transitions>", -1, S_OK, 1, -1, "", FALSE, TRUE, FALSE, 0, 0, 0, 0, 0},
    DocCase{"FlagsExactYes",
            "<transitions><transition><name>A</name><beatmix>yes</beatmix><overlap>Yes</overlap>"
            "<pause>yes</pause></transition></transitions>",
            -1, S_OK, 1, -1, "A", TRUE, FALSE, TRUE, 0, 0, 0, 0, 0},
    // An empty flag element has no text and keeps the default.
    DocCase{"EmptyFlagKeepsDefault", "<transitions><transition><overlap/><beatmix></beatmix></transition></transitions>",
            -1, S_OK, 1, -1, "", FALSE, TRUE, FALSE, 0, 0, 0, 0, 0},
    DocCase{"MarkerLevelHalfMeasure",
            "<transitions><transition><outro><marker offset='2' gain='0.5'/></outro></transition></transitions>",
            -1, S_OK, 1, -1, "", FALSE, TRUE, FALSE, 1, 0, 0.5, 0.5f, kLevel},
    DocCase{"MarkerTypes",
            "<transitions><transition><outro><marker type='bass' offset='4'/><marker type='treble'/>"
            "<marker type='midrange'/><marker type='Bass'/></outro><intro><marker/></intro></transition></transitions>",
            -1, S_OK, 1, -1, "", FALSE, TRUE, FALSE, 4, 1, 1.0, 0.0f, MARKER_KIND_BASS},
    DocCase{"MissingAttributesAreZero", "<transitions><transition><outro><marker/></outro></transition></transitions>",
            -1, S_OK, 1, -1, "", FALSE, TRUE, FALSE, 1, 0, 0.0, 0.0f, kLevel},
    DocCase{"BadNumbersAreZero",
            "<transitions><transition><outro><marker offset='abc' gain='nan'/></outro></transition></transitions>",
            -1, S_OK, 1, -1, "", FALSE, TRUE, FALSE, 1, 0, 0.0, 0.0f, kLevel},
    DocCase{"NumberPrefixAndSign",
            "<transitions><transition><outro><marker offset=' +8beats' gain='-1.5e0'/></outro></transition></transitions>",
            -1, S_OK, 1, -1, "", FALSE, TRUE, FALSE, 1, 0, 2.0, -1.5f, kLevel},
    DocCase{"HugeGainClamped",
            "<transitions><transition><outro><marker gain='1e300' offset='1e400'/></outro></transition></transitions>",
            -1, S_OK, 1, -1, "", FALSE, TRUE, FALSE, 1, 0, 0.0, std::numeric_limits<float>::max(), kLevel},
    // Every element after the first transition is a template, whatever its name; elements
    // after the first marker of a list are points, whatever their names.
    DocCase{"UnknownElementsAreRead",
            "<transitions><junk/><transition><name>A</name><outro><note/><marker gain='1'/><other gain='2'/></outro>"
            "<colour>red</colour></transition><other/></transitions>",
            -1, S_OK, 2, -1, "A", FALSE, TRUE, FALSE, 2, 0, 0.0, 1.0f, kLevel},
    DocCase{"NameNotText", "<transitions><transition><name><b>x</b></name></transition></transitions>",
            -1, S_OK, 1, -1, "", FALSE, TRUE, FALSE, 0, 0, 0, 0, 0},
    DocCase{"NameUtf8", "<?xml version='1.0' encoding='UTF-8'?><transitions><transition><name>Fondu \xC3\xA9</name></transition></transitions>",
            -1, S_OK, 1, -1, "Fondu \xC3\xA9", FALSE, TRUE, FALSE, 0, 0, 0, 0, 0},
    DocCase{"ByteOrderMark", "\xEF\xBB\xBF<transitions><transition><name>B</name></transition></transitions>",
            -1, S_OK, 1, -1, "B", FALSE, TRUE, FALSE, 0, 0, 0, 0, 0},
    // A UTF-8 lead byte right before the end of the text must not be read past.
    DocCase{"CutInsideUtf8", "<?xml version='1.0' encoding='UTF-8'?><transitions><transition><name>Fondu \xC3",
            -1, kBad, 0, -1, "", 0, 0, 0, 0, 0, 0, 0, 0},
    DocCase{"FirstDefaultWins",
            "<transitions><transition/><transition><default>yes</default></transition>"
            "<transition><default>yes</default></transition></transitions>",
            -1, S_OK, 3, 1, "", FALSE, TRUE, FALSE, 0, 0, 0, 0, 0},
    DocCase{"DefaultFromCallerKept",
            "<transitions><transition><default>yes</default></transition><transition><default>yes</default></transition></transitions>",
            3, S_OK, 2, 3, "", FALSE, TRUE, FALSE, 0, 0, 0, 0, 0},
    DocCase{"WrongRoot", "<templates><transition/></templates>", -1, kNone, 0, -1, "", 0, 0, 0, 0, 0, 0, 0, 0},
    DocCase{"NoTransition", "<transitions><other/></transitions>", -1, kNone, 0, -1, "", 0, 0, 0, 0, 0, 0, 0, 0},
    DocCase{"EmptyFile", "", -1, kBad, 0, -1, "", 0, 0, 0, 0, 0, 0, 0, 0},
    DocCase{"Truncated", "<transitions><transition><name>A</na", -1, kBad, 0, -1, "", 0, 0, 0, 0, 0, 0, 0, 0},
    DocCase{"Mismatched", "<transitions><transition></transitions>", -1, kBad, 0, -1, "", 0, 0, 0, 0, 0, 0, 0, 0},
    DocCase{"NotXml", "\x01\x02 binary \xFF", -1, kBad, 0, -1, "", 0, 0, 0, 0, 0, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.id); });

// Opens 100000 elements inside each other, a depth that could exhaust the stack of a reader that
// recurses per level. The refusal uses the same code as malformed text.
TEST(Transitions, DeepNestingIsRefusedNotParsed)
{
    std::string deep = "<transitions><transition>";
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";
    CTransTemplateMgr mgr;
    EXPECT_EQ(mgr.LoadFromText(deep.data(), deep.size(), -1), CV_E_TRANSITIONS_MALFORMED);
    // Quotes do not hide nesting from the check, and self-closing tags do not count.
    std::string flat = "<transitions><transition><outro>";
    // Puts "/>" inside a quoted value, where a check that ended the tag there would misjudge the
    // markup after it. The 1000 markers are siblings, so the depth does not grow with their
    // number.
    for (int i = 0; i < 1000; ++i)
        flat += "<marker gain=\"/>\" offset='1'/>";
    flat += "</outro></transition></transitions>";
    EXPECT_EQ(mgr.LoadFromText(flat.data(), flat.size(), -1), S_OK);
    CSmartPtr<CTransTemplate> t;
    ASSERT_TRUE(mgr.GetAt(0, &t));
    EXPECT_EQ(t->GetOutroPoints().GetCount(), 1000);
}

TEST(Transitions, TemplateQueries)
{
    CTransTemplate t;
    // Starts at 9 so that the zero below proves the length was written.
    CMusicTime length(9.0);
    ASSERT_TRUE(t.GetOutroLength(&length));
    EXPECT_EQ(length.GetMeasures(), 0.0);
    TRANSITION_POINT p;
    p.offset.SetMeasures(-2.0);
    t.AddOutroPoint(p);
    ASSERT_TRUE(t.GetOutroLength(&length));
    EXPECT_EQ(length.GetMeasures(), 0.0); // all negative
    p.offset.SetMeasures(1.5);
    p.kind = MARKER_KIND_TREBLE;
    t.AddOutroPoint(p);
    // The length is the largest offset but not below zero: with -2.0 and 1.5 it is 1.5.
    ASSERT_TRUE(t.GetOutroLength(&length));
    EXPECT_EQ(length.GetMeasures(), 1.5);
    // The mask asks for either kind: one matching bit is enough, here the treble set above.
    EXPECT_TRUE(t.OutroHasKind(MARKER_KIND_TREBLE | MARKER_KIND_BASS));
    // With no intro points even a mask of all bits finds nothing.
    EXPECT_FALSE(t.IntroHasKind(0xFFFFFFFF));
    EXPECT_FALSE(t.GetOutroLength(nullptr));
}

} // namespace
