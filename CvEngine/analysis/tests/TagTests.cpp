/*
 * Builds tags and music files byte by byte, hands them to the ID3, ID3v1, trailer and comment
 * readers, and compares what comes back with values spelled out beside the input. Small byte
 * builders at the top feed case tables, which parameterized tests turn into files in a temporary
 * directory owned by the fixture. Tests of saving load a file, edit a text, save, and then check
 * the raw bytes with an independent ID3v2.3 parser as well as with a second CID3Tag. The audio
 * behind a tag is repeatable noise, so a copy that shifts or cuts it by one byte is noticed.
 * Readers that push texts out are tested through a receiver that keeps the order and the repeats
 * of its calls.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "CCVFile.h"
#include "CCVString.h"
#include "CID3Frame.h"
#include "CID3Tag.h"
#include "CMusicFileId.h"
#include "CMusicFileTags.h"
#include "CVorbisCommentReader.h"
#include "IMusicTagReceiver.h"
#include "MusicTagTables.h"
#include "Utf.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<BYTE>;

// ---------------------------------------------------------------- byte builders

Bytes Cat(std::initializer_list<Bytes> parts)
{
    // Parts are joined in the order given. A nested {0} is a Bytes holding one zero byte, not an
    // empty one, because brace initialisation of a vector prefers its element list; the frame
    // layouts below depend on that for their terminators and encoding bytes.
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// A literal passed here becomes a std::string first and so ends at its first zero byte. Zero bytes
// inside a layout are therefore added as separate {0} parts of Cat.
Bytes Str(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// Most significant byte first, as ID3v2.3 stores frame sizes: 5000 becomes 00 00 13 88.
Bytes Be32(DWORD v)
{
    return {BYTE(v >> 24), BYTE(v >> 16), BYTE(v >> 8), BYTE(v)};
}

// Least significant byte first, as the Vorbis comment lengths and the numeric Ogg page fields are
// stored.
Bytes Le32(DWORD v)
{
    return {BYTE(v), BYTE(v >> 8), BYTE(v >> 16), BYTE(v >> 24)};
}

Bytes Le16(WORD v)
{
    return {BYTE(v), BYTE(v >> 8)};
}

// Syncsafe form: seven bits per byte, so no size byte can reach 0x80 and look like an MPEG sync.
// 257 is 2 * 128 + 1 and becomes 00 00 02 01. Only 28 bits fit, and higher bits of the argument
// are lost.
Bytes Sync(DWORD v)
{
    return {BYTE((v >> 21) & 0x7F), BYTE((v >> 14) & 0x7F), BYTE((v >> 7) & 0x7F), BYTE(v & 0x7F)};
}

// Writes the code units alone, without a byte-order mark or terminator; callers add those where
// the encoding wants them. A character outside the basic plane arrives here as two surrogates and
// takes four bytes.
Bytes Units(const std::u16string& s, bool bigEndian)
{
    Bytes out;
    for (char16_t c : s) {
        if (bigEndian)
            out.insert(out.end(), {BYTE(c >> 8), BYTE(c)});
        else
            out.insert(out.end(), {BYTE(c), BYTE(c >> 8)});
    }
    return out;
}

// Text frame data in each encoding (no terminator, as most writers store it).
Bytes Latin1Text(const std::string& s)
{
    return Cat({{0}, Str(s)});
}
// Encoding 1 needs a mark in front of the text, and the mark has to agree with the order of the
// units. U+00FF in the default order gives 01 FF FE FF 00, which holds two 0xFF bytes and so also
// exercises unsynchronisation.
Bytes Utf16Text(const std::u16string& s, bool bigEndianMark = false)
{
    return Cat({{1}, bigEndianMark ? Bytes{0xFE, 0xFF} : Bytes{0xFF, 0xFE}, Units(s, bigEndianMark)});
}
// Encoding 2 is big-endian by definition and carries no mark. Like encoding 3 below, it exists in
// ID3v2.4 only, so Save has to convert such a text before it writes version 2.3.
Bytes Utf16BeText(const std::u16string& s)
{
    return Cat({{2}, Units(s, true)});
}
Bytes Utf8Text(const std::string& s)
{
    return Cat({{3}, Str(s)});
}

// Frames of each version.
Bytes Frame22(const std::string& id, const Bytes& data)
{
    // Version 2.2 has a six-byte header: three id characters and a 24-bit size, with no flag
    // bytes.
    const DWORD n = DWORD(data.size());
    return Cat({Str(id), {BYTE(n >> 16), BYTE(n >> 8), BYTE(n)}, data});
}
// The size counts the data only, not the ten header bytes. The status and format bytes are stored
// as given, so data that a format flag announces, such as a group byte, must already be in data.
Bytes Frame23(const std::string& id, const Bytes& data, BYTE status = 0, BYTE format = 0)
{
    return Cat({Str(id), Be32(DWORD(data.size())), {status, format}, data});
}
// Same layout as version 2.3 except for the syncsafe size. The two agree up to 127 bytes and part
// at 128, which is 00 00 00 80 in 2.3 and 00 00 01 00 here, so only longer frames can reveal a
// mix-up.
Bytes Frame24(const std::string& id, const Bytes& data, BYTE status = 0, BYTE format = 0)
{
    return Cat({Str(id), Sync(DWORD(data.size())), {status, format}, data});
}

// The size leaves out the ten header bytes. The flags are merely written down: a caller that sets
// the unsynchronisation, extended header or footer bit has to shape the body, or append the
// footer, itself.
Bytes Tag(BYTE version, BYTE flags, const Bytes& body)
{
    return Cat({Str("ID3"), {version, 0, flags}, Sync(DWORD(body.size())), body});
}

// Unsynchronisation: a 0x00 after every 0xFF.
Bytes Unsync(const Bytes& in)
{
    // FF E0 becomes FF 00 E0, and FF 00 becomes FF 00 00. Stuffing after each 0xFF, whatever
    // follows it, lets the reader undo it by dropping exactly one zero behind each 0xFF.
    Bytes out;
    for (BYTE b : in) {
        out.push_back(b);
        if (b == 0xFF)
            out.push_back(0);
    }
    return out;
}

// Noise standing in for audio, rich in 0xFF bytes.
Bytes Audio(size_t size, unsigned seed = 1)
{
    // The fixed seed makes the bytes the same in each run, so a test can build the noise once and
    // compare the file with it later. About a quarter of the bytes are forced to 0xFF, which would
    // expose unsynchronisation being applied to audio.
    std::mt19937 generator(seed);
    Bytes out(size);
    for (BYTE& b : out)
        b = generator() % 4 == 0 ? 0xFF : BYTE(generator());
    return out;
}

// An ID3v1 tag: 128 bytes.
Bytes Id3v1(const std::string& title, const std::string& artist, const std::string& album,
            const std::string& year, BYTE genre)
{
    // The fields sit at fixed offsets: title 3, artist 33, album 63, year 93, genre 127, and
    // unused bytes stay zero. Lengths are not checked, so title, artist and album may have at most
    // 30 bytes and the year 4; a longer one would run into the next field.
    Bytes tag(128, 0);
    const char* marker = "TAG";
    std::copy(marker, marker + 3, tag.begin());
    std::copy(title.begin(), title.end(), tag.begin() + 3);
    std::copy(artist.begin(), artist.end(), tag.begin() + 33);
    std::copy(album.begin(), album.end(), tag.begin() + 63);
    std::copy(year.begin(), year.end(), tag.begin() + 93);
    tag[127] = genre;
    return tag;
}

// ---------------------------------------------------------------- a strict ID3v2.3 parser

struct ParsedFrame {
    // The flag bytes and data are kept exactly as they stand in the file. Nothing is decoded, so a
    // test sees a group byte or a decompressed size at the front of the data.
    std::string id;
    BYTE status = 0;
    BYTE format = 0;
    Bytes data;
};

// Parses the ID3v2.3 tag that Save wrote, failing the test on anything that is not plain
// ID3v2.3: header flags, sizes that do not fit, padding that is not zero.
std::vector<ParsedFrame> ParseWrittenTag(const Bytes& file, DWORD* tagSize)
{
    // The EXPECT macros record a failure and carry on, so each check that guards a later read is
    // followed by a plain bounds test or a clamp. A malformed file fails the test without making
    // the parser read past the buffer.
    std::vector<ParsedFrame> frames;
    EXPECT_GE(file.size(), 10u);
    if (file.size() < 10)
        return frames;
    // Version 3, revision 0 and no header flags: a rewritten tag may have neither
    // unsynchronisation nor an extended header, whatever the loaded one had.
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 6), (Bytes{'I', 'D', '3', 3, 0, 0}));
    for (int i = 6; i < 10; ++i)
        EXPECT_LT(file[i], 0x80) << "size byte " << i;
    // Rebuilds the syncsafe size; 00 00 02 01 gives 257. The result excludes the header, hence the
    // 10 added for tagSize, which is then the offset of the audio.
    const DWORD body = (DWORD(file[6]) << 21) | (DWORD(file[7]) << 14) | (DWORD(file[8]) << 7) | file[9];
    *tagSize = body + 10;
    EXPECT_LE(*tagSize, file.size());
    size_t p = 10;
    // Clamped to the file, so that a tag size which is too large fails the expectation above but
    // does not let the loop index beyond the vector.
    const size_t end = std::min<size_t>(*tagSize, file.size());
    // A zero where an id would start marks the padding, and fewer than ten bytes left cannot hold
    // a frame header. Both end the walk.
    while (p + 10 <= end && file[p] != 0) {
        ParsedFrame frame;
        frame.id.assign(file.begin() + std::ptrdiff_t(p), file.begin() + std::ptrdiff_t(p + 4));
        const DWORD size = (DWORD(file[p + 4]) << 24) | (DWORD(file[p + 5]) << 16) |
                           (DWORD(file[p + 6]) << 8) | file[p + 7];
        frame.status = file[p + 8];
        frame.format = file[p + 9];
        // Version 2.3 defines only the top three bits of each flag byte. Bits left over from
        // version 2.4, such as 0x02 for unsynchronisation or 0x01 for the data-length indicator,
        // are caught by these masks.
        EXPECT_EQ(frame.status & 0x1F, 0) << frame.id;
        EXPECT_EQ(frame.format & 0x1F, 0) << frame.id;
        EXPECT_LE(p + 10 + size, end) << frame.id;
        if (p + 10 + size > end)
            break;
        frame.data.assign(file.begin() + std::ptrdiff_t(p + 10), file.begin() + std::ptrdiff_t(p + 10 + size));
        frames.push_back(frame);
        p += 10 + size;
    }
    // The walk must have stopped at padding or at the exact end of the tag. If it broke off at an
    // oversized frame, that frame's id bytes are reported here as nonzero padding too.
    for (; p < end; ++p)
        EXPECT_EQ(file[p], 0) << "padding at " << p;
    return frames;
}

// ---------------------------------------------------------------- receivers and files

struct RecordingReceiver final : IMusicTagReceiver {
    // Copies the text, so the record does not depend on the caller's string after the call
    // returns. Nothing is merged: a tag handed over twice appears twice, and the tests compare
    // that sequence.
    void SetTagText(DWORD tagId, const CCVString& text) override
    {
        received.emplace_back(tagId, std::u16string(text.View()));
    }
    std::vector<std::pair<DWORD, std::u16string>> received;
};

using Received = std::vector<std::pair<DWORD, std::u16string>>;

CCVString W(std::u16string_view s)
{
    return CCVString(s);
}

// Turns the result into a standard string, which the EXPECT macros can compare with u"" literals
// and print.
std::u16string U(const CCVString& s)
{
    return std::u16string(s.View());
}

// Gives each test its own empty directory, so files of one test cannot affect another and a
// listing shows exactly what the test and the code under test left there.
class TagFileTest : public ::testing::Test {
protected:
    // CV_TEST_TMP chooses the parent directory when it is set and not empty; otherwise the
    // system's temporary one serves. mkdtemp replaces the six X characters in place, which is why
    // it gets the string's own buffer. A failed assertion here keeps the test body from running,
    // and m_dir is set only once the directory exists.
    void SetUp() override
    {
        const char* base = std::getenv("CV_TEST_TMP");
        fs::path root = base && *base ? fs::path(base) : fs::temp_directory_path();
        fs::create_directories(root);
        std::string templ = (root / "tags-XXXXXX").string();
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        m_dir = templ;
    }
    // The error_code overload reports a failed removal through ec instead of throwing, so cleaning
    // up cannot turn a passed test into a failed one.
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

    // An empty name gives the directory with a trailing slash, which one test uses as a path that
    // cannot be opened as a file.
    std::string Path(const std::string& name) const { return m_dir + "/" + name; }
    CCVString WPath(const std::string& name) const
    {
        return CCVString(std::u16string_view(Utf8ToUtf16(Path(name))));
    }
    // Replaces an existing file of that name, so loops can reuse one name per case. The stream
    // closes when the function returns, before the caller gets to load the path.
    CCVString Write(const std::string& name, const Bytes& content) const
    {
        std::ofstream out(Path(name), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(content.data()), std::streamsize(content.size()));
        EXPECT_TRUE(out.good());
        return WPath(name);
    }
    // A file that cannot be opened reads as empty, so a missing result shows up as a mismatch in
    // the comparison and not as an exception.
    Bytes Read(const std::string& name) const
    {
        std::ifstream in(Path(name), std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    // The order of a directory iterator is unspecified; sorting makes the list comparable with a
    // literal one.
    std::vector<std::string> Listing() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_dir))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string m_dir;
};

// PrivData spells the same owner out in bytes. The two must stay identical, or the lookups of
// private data would miss the frames the cases contain.
const CCVString kOwner = CCVString(u"https://corvantide.example/presets");

// ---------------------------------------------------------------- reading and writing versions

// One tag as another program wrote it, with what must be read from it.
struct VersionCase {
    const char* name;
    // The complete tag, with header, padding and footer where it has them. Its length is also an
    // expected value: GetSizeOnDisk must return it, since the audio starts there.
    Bytes tag;
    BYTE version;
    // The ids are those of version 2.3 even when the tag is 2.2 or 2.4, because loading renames
    // and splits older and newer frames: TT2 is looked up as TIT2, and a TDRC as TYER, TDAT and
    // TIME.
    std::map<std::string, std::u16string> texts;  // frame id -> text
    Bytes privateData;                            // under kOwner; empty for none
};

// The layout of a PRIV frame: the owner text, a zero that ends it, then the blob, which may itself
// contain zeros.
Bytes PrivData(const Bytes& data)
{
    return Cat({Str("https://corvantide.example/presets"), {0}, data});
}

std::vector<VersionCase> VersionCases()
{
    std::vector<VersionCase> cases;
    // Holds both FF 00 and FF E0. A loader that undoes unsynchronisation in a tag that has none
    // would drop the 00, and one that forgets to undo it would keep a stuffed zero, so either
    // error changes the blob. In the first case the English comment has to win although the German
    // one comes first.
    const Bytes blob = {1, 2, 3, 0xFF, 0x00, 0xFF, 0xE0, 0};

    // ID3v2.3: every text encoding it knows, a German comment before the English one, padding.
    cases.push_back({"V23Plain",
                     Tag(3, 0, Cat({Frame23("TIT2", Latin1Text("Caf\xE9")),
                                    Frame23("TPE1", Utf16Text(u"Artist \u266B")),
                                    Frame23("TALB", Utf16Text(u"Album", true)),
                                    Frame23("COMM", Cat({{0}, Str("deu"), {0}, Str("Sch\xF6n")})),
                                    Frame23("COMM", Cat({{1}, Str("eng"), {0xFF, 0xFE, 0, 0},
                                                         {0xFF, 0xFE}, Units(u"Nice", false)})),
                                    Frame23("TBPM", Latin1Text("128")),
                                    Frame23("TKEY", Latin1Text("Am")),
                                    Frame23("PRIV", PrivData(blob)),
                                    Bytes(300, 0)})),
                     3,
                     {{"TIT2", u"Caf\u00E9"}, {"TPE1", u"Artist \u266B"}, {"TALB", u"Album"},
                      {"COMM", u"Nice"}, {"TBPM", u"128"}, {"TKEY", u"Am"}},
                     blob});

    // ID3v2.3 with an extended header (CRC present) and the whole tag unsynchronised.
    {
        // In version 2.3 the extended header size is a plain number that leaves out its own four
        // bytes: two flag bytes, four for the padding size and four for the CRC make 10. The first
        // frame therefore starts 14 bytes into the body.
        const Bytes body = Cat({Be32(10), {0x80, 0}, Be32(0), Be32(0x12345678),
                                Frame23("TIT2", Latin1Text("\xFF\xFFy")),
                                Frame23("TPE1", Utf16Text(u"\u00FF\u00E0")),
                                Frame23("TBPM", Latin1Text("99")),
                                Frame23("PRIV", PrivData(blob))});
        // 0xC0 is unsynchronisation (0x80) plus extended header (0x40). The stuffing covers the
        // whole body, headers included, while the frame sizes inside count the bytes before
        // stuffing. The loader has to undo it first and walk the frames afterwards.
        cases.push_back({"V23UnsyncExtendedHeader", Tag(3, 0xC0, Unsync(body)), 3,
                         {{"TIT2", u"\u00FF\u00FFy"}, {"TPE1", u"\u00FF\u00E0"}, {"TBPM", u"99"}},
                         blob});
    }

    // ID3v2.4: extended header, UTF-8 and UTF-16BE, frame unsynchronisation with data-length
    // indicators, a frame over 127 bytes, multi-value text, the recording time.
    {
        // These 13 bytes contain 0xFF twice, so Unsync makes 15 of them. With the four length
        // bytes in front the TALB frame below has size 19, while its data-length indicator says
        // 13.
        const Bytes album = Utf16Text(u"\u00FFlbum");
        // With the encoding byte the frame holds 301 bytes, stored syncsafe as 00 00 02 2D. Read
        // as a plain number that would be 557, and the walk would miss the frames behind it.
        const std::string longComposer(300, 'c');
        // The version 2.4 extended header counts itself, so 6 is its smallest size: four size
        // bytes, one for the number of flag bytes and one empty flag byte. In TPE2 the zero
        // between the values becomes a slash while the closing zero adds nothing, giving "A/B".
        // The recording time is split into year 2019, day and month 0405, and time 2130.
        cases.push_back(
            {"V24FrameFlags",
             Tag(4, 0x40,
                 Cat({Sync(6), {1, 0},
                      Frame24("TIT2", Utf8Text("\xC3\x9C" "ber \xE2\x9C\x93")),
                      Frame24("TPE1", Utf16BeText(u"Big \u00C9ndian")),
                      Frame24("TALB", Cat({Sync(DWORD(album.size())), Unsync(album)}), 0, 0x03),
                      Frame24("TCOM", Latin1Text(longComposer)),
                      Frame24("COMM", Cat({{3}, Str("eng"), {0}, Str("Kommentar \xC3\xBC")})),
                      Frame24("TBPM", Utf8Text("125")),
                      Frame24("TPE2", Cat({{3}, Str("A"), {0}, Str("B"), {0}})),
                      Frame24("TDRC", Utf8Text("2019-05-04T21:30")),
                      Frame24("PRIV", Cat({Sync(DWORD(PrivData(blob).size())), PrivData(blob)}), 0, 0x01),
                      Bytes(64, 0)})),
             4,
             {{"TIT2", u"\u00DCber \u2713"}, {"TPE1", u"Big \u00C9ndian"}, {"TALB", u"\u00FFlbum"},
              {"TCOM", std::u16string(300, u'c')}, {"COMM", u"Kommentar \u00FC"}, {"TBPM", u"125"},
              {"TPE2", u"A/B"}, {"TYER", u"2019"}, {"TDAT", u"0405"}, {"TIME", u"2130"}},
             blob});
    }

    // ID3v2.4 with the tag's unsynchronisation flag (frames unsynchronised, sizes counted after)
    // and a footer.
    {
        // Stuffing turns 00 FF FF into 00 FF 00 FF 00, so the frame size is 5. The frames carry no
        // unsynchronisation flag of their own; only the tag header announces it.
        const Bytes title = Unsync(Latin1Text("\xFF\xFF"));
        const Bytes priv = Unsync(PrivData(blob));
        const Bytes body = Cat({Frame24("TIT2", title), Frame24("PRIV", priv), Frame24("TKEY", Latin1Text("8A"))});
        // 0x90 is unsynchronisation (0x80) plus footer (0x10). The footer repeats the header with
        // the id reversed, and its size field counts neither itself nor the header. The tag thus
        // takes body + 20 bytes in the file, and a loader that ignored the footer would put the
        // audio ten bytes too early.
        Bytes tag = Tag(4, 0x90, body);
        const Bytes footer = Cat({Str("3DI"), {4, 0, 0x90}, Sync(DWORD(body.size()))});
        tag.insert(tag.end(), footer.begin(), footer.end());
        cases.push_back({"V24TagUnsyncFooter", tag, 4, {{"TIT2", u"\u00FF\u00FF"}, {"TKEY", u"8A"}}, blob});
    }

    // ID3v2.2: 3-character ids, an unknown one passed over, a picture.
    {
        // A 2.2 picture has a three-letter format where later versions have a terminated MIME
        // type, so it has to be converted, not just renamed, when it becomes APIC.
        const Bytes picture = Cat({{0}, Str("PNG"), {3}, Str("cover"), {0}, Bytes(20, 0x89)});
        cases.push_back({"V22",
                         Tag(2, 0, Cat({Frame22("TT2", Latin1Text("Old title")),
                                        Frame22("XYZ", Latin1Text("unknown")),
                                        Frame22("TP1", Utf16Text(u"Old artist")),
                                        Frame22("COM", Cat({{0}, Str("eng"), {0}, Str("v2.2 comment")})),
                                        Frame22("TBP", Latin1Text("140")),
                                        Frame22("PIC", picture), Bytes(10, 0)})),
                         2,
                         {{"TIT2", u"Old title"}, {"TPE1", u"Old artist"}, {"COMM", u"v2.2 comment"},
                          {"TBPM", u"140"}},
                         {}});
    }
    return cases;
}

// Combines the temporary directory with the table, so each row runs as a test of its own with a
// fresh directory.
class TagVersions : public TagFileTest, public ::testing::WithParamInterface<VersionCase> {};

void ExpectTexts(const CID3Tag& tag, const std::map<std::string, std::u16string>& texts)
{
    for (const auto& [id, text] : texts) {
        CCVString out;
        EXPECT_EQ(tag.GetText(id.c_str(), out), S_OK) << id;
        EXPECT_EQ(U(out), text) << id;
    }
}

// Uses the two-step protocol: a null buffer asks for the size, and a second call with a buffer of
// that size fetches the data. An empty expectation means that the lookup must fail. The ASSERT
// macros leave only this helper, so the calling test goes on after a failure here.
void ExpectPrivate(const CID3Tag& tag, const Bytes& expected)
{
    DWORD size = 0;
    if (expected.empty()) {
        EXPECT_EQ(tag.GetPrivateData(kOwner, nullptr, &size), E_FAIL);
        return;
    }
    ASSERT_EQ(tag.GetPrivateData(kOwner, nullptr, &size), S_OK);
    ASSERT_EQ(size, expected.size());
    Bytes data(size);
    ASSERT_EQ(tag.GetPrivateData(kOwner, data.data(), &size), S_OK);
    EXPECT_EQ(data, expected);
}

TEST_P(TagVersions, ReadsThenWritesPlainVersion23)
{
    const VersionCase& c = GetParam();
    const Bytes audio = Audio(50000);
    const CCVString path = Write("song.mp3", Cat({c.tag, audio}));

    CID3Tag tag;
    ASSERT_EQ(tag.Load(path), S_OK);
    EXPECT_EQ(tag.GetVersion(), c.version);
    // The tag size is where the audio begins. An error here would make Save cut the audio or leave
    // part of the old tag in front of it.
    EXPECT_EQ(tag.GetSizeOnDisk(), c.tag.size());
    EXPECT_FALSE(tag.IsModified());
    ExpectTexts(tag, c.texts);
    ExpectPrivate(tag, c.privateData);

    // Change one text and write: the result is plain ID3v2.3 followed by the same audio.
    ASSERT_EQ(tag.SetText("TIT2", W(u"New title \u00E9\u266B")), S_OK);
    BOOL replaced = FALSE;
    ASSERT_EQ(tag.Save(&replaced), S_OK);
    const Bytes written = Read("song.mp3");
    DWORD tagSize = 0;
    const std::vector<ParsedFrame> frames = ParseWrittenTag(written, &tagSize);
    EXPECT_EQ(tagSize, tag.GetSizeOnDisk());
    // The file is replaced exactly when the tag changes size. A tag that still fits is overwritten
    // in place, with padding taking up the difference, so the audio does not move.
    EXPECT_EQ(replaced != FALSE, tagSize != c.tag.size());
    ASSERT_GE(written.size(), tagSize);
    EXPECT_EQ(Bytes(written.begin() + tagSize, written.end()), audio);
    for (const ParsedFrame& frame : frames) {
        // ID3v2.3 has encodings 0 and 1 only, and no data-length indicators.
        if (frame.id[0] == 'T' || frame.id == "COMM") {
            // at() throws for a frame without data, which fails the test, where plain indexing
            // would read outside the vector.
            EXPECT_LE(frame.data.at(0), 1) << frame.id;
        }
        // TDRC belongs to version 2.4. In a rewritten tag the date may appear only as the separate
        // 2.3 frames.
        EXPECT_NE(frame.id, "TDRC");
        if (frame.id == "TIT2") {
            // An edited text is written as encoding 1 with a little-endian mark and a two-byte
            // terminator, although the builder leaves the terminator out.
            EXPECT_EQ(frame.data, Cat({Utf16Text(u"New title \u00E9\u266B"), {0, 0}}));
        }
        if (frame.id == "PRIV") {
            EXPECT_EQ(frame.data, PrivData(c.privateData));
        }
    }

    CID3Tag again;
    ASSERT_EQ(again.Load(path), S_OK);
    EXPECT_EQ(again.GetVersion(), 3);
    // Only the title was changed, so the other texts must come back as first read, even those
    // whose encoding or frame id Save had to convert.
    std::map<std::string, std::u16string> texts = c.texts;
    texts["TIT2"] = u"New title \u00E9\u266B";
    ExpectTexts(again, texts);
    ExpectPrivate(again, c.privateData);
}

// The lambda makes the case name part of the test name, so names in the table must be unique and
// may contain only characters GoogleTest accepts there, hence no spaces.
INSTANTIATE_TEST_SUITE_P(Tags, TagVersions, ::testing::ValuesIn(VersionCases()),
                         [](const ::testing::TestParamInfo<VersionCase>& info) { return std::string(info.param.name); });

TEST_F(TagFileTest, Version24FramesAreWrittenWithVersion23Bits)
{
    // Status "discard on tag alter" (2.4: 0x40, 2.3: 0x80), grouping with a data-length
    // indicator and frame unsynchronisation; a compressed frame whose decompressed size comes
    // from the data-length indicator; UTF-8 text.
    const Bytes album = Utf16Text(u"\u00FF");
    // These bytes are never unpacked: a compressed frame is carried through as it is, and only the
    // size field in front of it changes its form.
    const Bytes compressed = {0x78, 0x9C, 0xFF, 0x01};
    // Format 0x43 is grouping (0x40), unsynchronisation (0x02) and data length (0x01), so TALB
    // holds the group byte, the length 5 and seven stuffed bytes. Format 0x09 is compression
    // (0x08) with a data length. The same bits have other positions in version 2.3, so Save cannot
    // copy the flag bytes.
    const Bytes tag = Tag(4, 0, Cat({Frame24("TALB", Cat({{0x42}, Sync(DWORD(album.size())), Unsync(album)}), 0x40, 0x43),
                                     Frame24("TXXX", Cat({Sync(77), compressed}), 0, 0x09),
                                     Frame24("TIT2", Utf8Text("\xC3\xA9")),
                                     Frame24("TOPE", Utf16Text(u"Orig"), 0x20, 0)}));
    const CCVString path = Write("v24.mp3", Cat({tag, Audio(1000)}));
    CID3Tag id3;
    ASSERT_EQ(id3.Load(path), S_OK);
    ASSERT_EQ(id3.GetFrameCount(), 4u);
    CCVString text;
    EXPECT_EQ(id3.GetText("TXXX", text), E_FAIL);  // compressed: kept, not readable
    ASSERT_EQ(id3.SetText("TKEY", W(u"Em")), S_OK);
    ASSERT_EQ(id3.Save(nullptr), S_OK);

    DWORD tagSize = 0;
    const std::vector<ParsedFrame> frames = ParseWrittenTag(Read("v24.mp3"), &tagSize);
    // TOPE carried "discard on file alter" (2.4: 0x20) and is dropped from the rewrite.
    ASSERT_EQ(frames.size(), 4u);
    // TALB comes out with the 2.3 bits for tag alteration (0x80) and grouping (0x20). Its length
    // field and the stuffed zeros are gone, which leaves the group byte and five bytes of text.
    // The compressed frame gets 0x80, and its size 77 moves from the syncsafe indicator to the
    // plain 32-bit field that 2.3 expects.
    EXPECT_EQ(frames[0].id, "TALB");
    EXPECT_EQ(frames[0].status, 0x80);
    EXPECT_EQ(frames[0].format, 0x20);
    EXPECT_EQ(frames[0].data, Cat({{0x42}, album}));
    EXPECT_EQ(frames[1].id, "TXXX");
    EXPECT_EQ(frames[1].format, 0x80);
    EXPECT_EQ(frames[1].data, Cat({Be32(77), compressed}));
    EXPECT_EQ(frames[2].id, "TIT2");
    EXPECT_EQ(frames[2].data, Cat({{1, 0xFF, 0xFE, 0xE9, 0x00, 0x00, 0x00}}));
    EXPECT_EQ(frames[3].id, "TKEY");

    // The frame header bytes as written: plain 32-bit big-endian sizes.
    const Bytes file = Read("v24.mp3");
    // The ten bytes behind the tag header are the first frame header. The size is 6, the five text
    // bytes and the group byte.
    EXPECT_EQ(Bytes(file.begin() + 10, file.begin() + 20),
              Cat({Str("TALB"), Be32(DWORD(album.size() + 1)), {0x80, 0x20}}));
}

TEST_F(TagFileTest, FramesMarkedDiscardOnAlterAreDroppedUnlessEdited)
{
    // In version 2.3, 0x40 asks for the frame to be dropped when the file is altered, and 0x60
    // adds the read-only bit. TENC goes for that reason. TIT2 carries the same mark, but its new
    // text is current, so it stays and loses the mark. 0x80 concerns alteration of the tag and
    // does not make Save drop TALB.
    const Bytes body = Cat({Frame23("TIT2", Latin1Text("Marked"), 0x40), Frame23("TENC", Latin1Text("Dropped"), 0x60),
                            Frame23("TALB", Latin1Text("Kept"), 0x80)});
    const CCVString path = Write("marked.mp3", Cat({Tag(3, 0, body), Audio(100)}));
    CID3Tag tag;
    ASSERT_EQ(tag.Load(path), S_OK);
    ASSERT_EQ(tag.SetText("TIT2", W(u"Edited")), S_OK);
    ASSERT_EQ(tag.Save(nullptr), S_OK);
    DWORD tagSize = 0;
    const std::vector<ParsedFrame> frames = ParseWrittenTag(Read("marked.mp3"), &tagSize);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].id, "TIT2");
    EXPECT_EQ(frames[0].status, 0);
    EXPECT_EQ(frames[1].id, "TALB");
    EXPECT_EQ(frames[1].status, 0x80);
}

TEST_F(TagFileTest, FrameSizeBytesAreSyncsafeInVersion4AndPlainInVersion3)
{
    // Size bytes 00 00 02 01: 257 bytes in 2.4, 513 in 2.3. A second frame follows the first;
    // it is found only when the size was read the version's way.
    for (BYTE version : {BYTE(3), BYTE(4)}) {
        // The cast makes the trace print a number; a BYTE would be printed as a character.
        SCOPED_TRACE(int(version));
        // 2 * 128 + 1 is 257 and 2 * 256 + 1 is 513. One of these bytes is the encoding, so the
        // text has 256 or 512 characters.
        const DWORD dataSize = version == 4 ? 257 : 513;
        const Bytes first = Cat({Str("TIT2"), {0, 0, 2, 1, 0, 0}, Latin1Text(std::string(dataSize - 1, 't'))});
        const Bytes second = version == 4 ? Frame24("TPE1", Latin1Text("Second")) : Frame23("TPE1", Latin1Text("Second"));
        const CCVString path = Write("size.mp3", Cat({Tag(version, 0, Cat({first, second})), Audio(100)}));
        CID3Tag tag;
        ASSERT_EQ(tag.Load(path), S_OK);
        CCVString text;
        ASSERT_EQ(tag.GetText("TIT2", text), S_OK);
        EXPECT_EQ(text.GetLength(), int(dataSize - 1));
        ASSERT_EQ(tag.GetText("TPE1", text), S_OK);
        EXPECT_EQ(U(text), u"Second");
    }
}

// ---------------------------------------------------------------- damaged tags

struct CorruptCase {
    const char* name;
    Bytes file;
    HRESULT expected;
    // Counts what the loader keeps, which can be fewer frames than the bytes contain: unknown,
    // damaged and unconvertible ones are left out.
    unsigned frames;  // frames kept when the load succeeds
};

// Damage to the tag header or extended header makes the whole load fail, because then neither the
// frame area nor the start of the audio is known. Damage inside the frames only ends the walk or
// skips one frame, and the load succeeds. The oversized lengths are there to show that sizes are
// compared with the space left before they are used.
std::vector<CorruptCase> CorruptCases()
{
    // A whole frame of 15 bytes, ten of header and five of data, placed before the damage. It must
    // survive in the cases that succeed, and for those the test looks for exactly this text.
    const Bytes title = Frame23("TIT2", Latin1Text("Kept"));
    return {
        {"Empty", {}, CID3Tag::kHrNoTag, 0},
        {"ShorterThanHeader", Str("ID3\x03"), CID3Tag::kHrNoTag, 0},
        {"NotId3", Cat({Str("RIFF"), Bytes(100, 0)}), CID3Tag::kHrNoTag, 0},
        {"Version5", Tag(5, 0, title), CID3Tag::kHrBadVersion, 0},
        {"Version1", Tag(1, 0, title), CID3Tag::kHrBadVersion, 0},
        {"SizeNotSyncsafe", Cat({Str("ID3"), {3, 0, 0, 0x00, 0x00, 0x80, 0x00}, title}), CID3Tag::kHrCorrupt, 0},
        {"TagPastFileEnd", Cat({Str("ID3"), {3, 0, 0}, Sync(100000), title}), CID3Tag::kHrCorrupt, 0},
        {"HugeTagSize", Cat({Str("ID3"), {3, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F}, title}), CID3Tag::kHrCorrupt, 0},
        {"V22Compressed", Tag(2, 0x40, Frame22("TT2", Latin1Text("x"))), CID3Tag::kHrUnsupported, 0},
        {"V23ExtendedHeaderPastTag", Tag(3, 0x40, Cat({Be32(0xFFFFFFF0), title})), CID3Tag::kHrCorrupt, 0},
        {"V23ExtendedHeaderCut", Tag(3, 0x40, {0, 0}), CID3Tag::kHrCorrupt, 0},
        {"V24ExtendedHeaderTooSmall", Tag(4, 0x40, Cat({Sync(2), Frame24("TIT2", Latin1Text("x"))})), CID3Tag::kHrCorrupt, 0},
        {"V24ExtendedHeaderNotSyncsafe", Tag(4, 0x40, Cat({{0x80, 0, 0, 6}, {1, 0}, Frame24("TIT2", Latin1Text("x"))})), CID3Tag::kHrCorrupt, 0},
        // Damage inside the frames ends the walk; the frames before it stay.
        {"FramePastTag", Tag(3, 0, Cat({title, Str("TPE1"), Be32(5000), {0, 0}, Str("abc")})), S_OK, 1},
        {"FrameSizeZero", Tag(3, 0, Cat({title, Str("TPE1"), Be32(0), {0, 0}, Str("abcdefghijk")})), S_OK, 1},
        {"HeaderReachesTagEnd", Tag(3, 0, Cat({title, Str("TPE1"), Be32(0)})), S_OK, 1},
        {"PaddingEndsWalk", Tag(3, 0, Cat({title, Bytes(20, 0), Frame23("TPE1", Latin1Text("lost"))})), S_OK, 1},
        {"V22FramePastTag", Tag(2, 0, Cat({Frame22("TT2", Latin1Text("Kept")), Str("TP1"), {0x10, 0, 0}, Str("xyz")})), S_OK, 1},
        // A 2.4 frame whose flagged additions do not fit is passed over; the walk goes on.
        {"V24DataLengthMissing", Tag(4, 0, Cat({Frame24("TPE1", {1, 2}, 0, 0x01), Frame24("TIT2", Latin1Text("Kept"))})), S_OK, 1},
        {"V24CompressedWithoutLength", Tag(4, 0, Cat({Frame24("TPE1", {1, 2, 3}, 0, 0x08), Frame24("TIT2", Latin1Text("Kept"))})), S_OK, 1},
        // A 2.2 picture too short to convert is dropped.
        {"V22ShortPicture", Tag(2, 0, Cat({Frame22("PIC", Bytes(10, 1)), Frame22("TT2", Latin1Text("Kept"))})), S_OK, 1},
        {"EmptyTag", Tag(3, 0, {}), S_OK, 0},
    };
}

class TagCorrupt : public TagFileTest, public ::testing::WithParamInterface<CorruptCase> {};

TEST_P(TagCorrupt, GivesAnErrorOrKeepsTheFramesBeforeTheDamage)
{
    const CorruptCase& c = GetParam();
    const CCVString path = Write("bad.mp3", c.file);
    CID3Tag tag;
    ASSERT_EQ(tag.Load(path), c.expected);
    // Checked after failures as well: a failed load must not leave frames from a half-finished
    // walk in the object.
    EXPECT_EQ(tag.GetFrameCount(), c.frames);
    if (c.frames > 0) {
        CCVString text;
        EXPECT_EQ(tag.GetText("TIT2", text), S_OK);
        EXPECT_EQ(U(text), u"Kept");
    }
    if (FAILED(c.expected)) {
        // With size 0 no byte of the file counts as tag, so nothing is mistaken for an old tag to
        // be replaced.
        EXPECT_EQ(tag.GetSizeOnDisk(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Tags, TagCorrupt, ::testing::ValuesIn(CorruptCases()),
                         [](const ::testing::TestParamInfo<CorruptCase>& info) { return std::string(info.param.name); });

TEST_F(TagFileTest, MissingFileCannotBeOpened)
{
    CID3Tag tag;
    EXPECT_EQ(tag.Load(WPath("missing.mp3")), CID3Tag::kHrCannotOpen);
    EXPECT_EQ(tag.Load(WPath("")), CID3Tag::kHrCannotOpen);
    // A path that cannot be opened as a file, missing or a directory, counts as read-only, so a
    // caller can ask this one question before offering an edit.
    EXPECT_TRUE(CID3Tag::IsFileReadOnly(WPath("missing.mp3")));
    EXPECT_TRUE(CID3Tag::IsFileReadOnly(CCVString(std::u16string_view(Utf8ToUtf16(m_dir)))));
    EXPECT_FALSE(CID3Tag::IsFileReadOnly(Write("ok.mp3", Audio(10))));
    // Root may write whatever the permission bits say, so the check with mode 0444 means something
    // only for another user. The file was created by the expectation just above.
    if (::geteuid() != 0) {
        ::chmod(Path("ok.mp3").c_str(), 0444);
        EXPECT_TRUE(CID3Tag::IsFileReadOnly(WPath("ok.mp3")));
    }
}

// ---------------------------------------------------------------- saving

TEST_F(TagFileTest, GrowingTagRewritesWithPaddingThenSmallEditsKeepTheSize)
{
    // One and a half copy blocks make the rewrite copy one full block and one partial block, so
    // both the loop and its remainder are exercised.
    const Bytes audio = Audio(3 * CID3Tag::kCopyBlockBytes / 2, 9);
    // Ten bytes of padding cannot hold the artist set below: 200 UTF-16 units with header,
    // encoding, mark and terminator take 415 bytes. The save is thus forced to grow the tag.
    const Bytes small = Tag(3, 0, Cat({Frame23("TIT2", Latin1Text("T")), Bytes(10, 0)}));
    const CCVString path = Write("grow.mp3", Cat({small, audio}));

    CID3Tag tag;
    ASSERT_EQ(tag.Load(path), S_OK);
    ASSERT_EQ(tag.SetText("TPE1", W(std::u16string(200, u'a'))), S_OK);
    // Taken before saving, since Save adds the growth padding on top. GetFramesSize leaves out the
    // tag header, hence the 10.
    const DWORD needed = tag.GetFramesSize() + 10;
    BOOL replaced = FALSE;
    ASSERT_EQ(tag.Save(&replaced), S_OK);
    EXPECT_TRUE(replaced);
    EXPECT_EQ(tag.GetSizeOnDisk(), needed + CID3Tag::kGrowthPadding);
    Bytes file = Read("grow.mp3");
    ASSERT_EQ(file.size(), needed + CID3Tag::kGrowthPadding + audio.size());
    EXPECT_TRUE(std::equal(audio.begin(), audio.end(), file.end() - std::ptrdiff_t(audio.size())));

    // A small change fits the padding: same size, same audio offset.
    const DWORD size = tag.GetSizeOnDisk();
    // The title frame grows from 12 to 39 bytes: ten of header, one of encoding, two of mark, 24
    // of text and two of terminator. The 27 extra bytes come out of the padding.
    ASSERT_EQ(tag.SetText("TIT2", W(u"Longer title")), S_OK);
    ASSERT_EQ(tag.Save(&replaced), S_OK);
    EXPECT_FALSE(replaced);
    EXPECT_EQ(tag.GetSizeOnDisk(), size);
    file = Read("grow.mp3");
    ASSERT_EQ(file.size(), size + audio.size());
    EXPECT_TRUE(std::equal(audio.begin(), audio.end(), file.begin() + size));

    // Nothing changed: nothing written.
    EXPECT_EQ(tag.SetText("TIT2", W(u"Longer title")), S_FALSE);
    EXPECT_EQ(tag.Save(&replaced), S_FALSE);
    EXPECT_FALSE(replaced);
}

TEST_F(TagFileTest, ContentIdSurvivesTagEditsThatKeepTheTagSize)
{
    const CCVString path = Write("id.mp3", Cat({Tag(3, 0, Frame23("TIT2", Latin1Text("T"))), Audio(300000, 4)}));
    CID3Tag tag;
    ASSERT_EQ(tag.Load(path), S_OK);
    ASSERT_EQ(tag.SetText("TPE1", W(u"Artist")), S_OK);
    // The first save has to come before the id is computed. It moves the audio, while the later
    // edits, which fit the new padding, leave the audio's offset and the tag's size alone.
    ASSERT_EQ(tag.Save(nullptr), S_OK);  // grows: the audio moves behind the padding
    CMusicFileId before;
    ASSERT_TRUE(before.ComputeFromFile(path));

    // Edits that fit the padding rewrite the tag only; the id stays.
    for (const char16_t* title : {u"A longer title", u"", u"♫"}) {
        ASSERT_EQ(tag.SetText("TIT2", W(title)), S_OK);
        ASSERT_TRUE(SUCCEEDED(tag.SetText("COMM", W(title))));
        // Starts as TRUE, so the assertion below also shows that Save writes FALSE and does not
        // leave the variable untouched.
        BOOL replaced = TRUE;
        ASSERT_EQ(tag.Save(&replaced), S_OK);
        ASSERT_FALSE(replaced);
        CMusicFileId after;
        ASSERT_TRUE(after.ComputeFromFile(path));
        EXPECT_TRUE(after.IsEqual(before));
    }
}

TEST_F(TagFileTest, FileWithoutTagGetsOneInFront)
{
    const Bytes audio = Audio(5000);
    const CCVString path = Write("plain.mp3", audio);
    CID3Tag tag;
    // The error does not make the object useless: it remembers the path, and a later Save puts a
    // new tag in front of the file.
    EXPECT_EQ(tag.Load(path), CID3Tag::kHrNoTag);
    // Setting the comment on a file without one creates a COMM frame that reads back.
    ASSERT_EQ(tag.SetText("COMM", W(u"A comment")), S_OK);
    // An empty blob is accepted and makes a frame that holds only the owner. Reading it back gives
    // the same E_FAIL as a missing frame, so callers cannot tell the two apart through
    // GetPrivateData.
    ASSERT_EQ(tag.SetPrivateData(kOwner, nullptr, 0), S_OK);
    BOOL replaced = FALSE;
    ASSERT_EQ(tag.Save(&replaced), S_OK);
    EXPECT_TRUE(replaced);

    CID3Tag again;
    ASSERT_EQ(again.Load(path), S_OK);
    CCVString text;
    ASSERT_EQ(again.GetText("COMM", text), S_OK);
    EXPECT_EQ(U(text), u"A comment");
    CCVString description;
    CCVString language;
    CID3Frame* frame = nullptr;
    ASSERT_TRUE(again.FindFrame(&frame, "COMM"));
    ASSERT_EQ(frame->GetCommentLanguage(description, language), S_OK);
    EXPECT_EQ(U(language), u"eng");
    EXPECT_TRUE(description.IsEmpty());
    // The full COMM layout: encoding, language, an empty description with its own mark and
    // terminator, then the text with a second mark and terminator. Each of the two strings needs
    // its own mark in encoding 1.
    EXPECT_EQ(frame->GetData(), Cat({{1}, Str("eng"), {0xFF, 0xFE, 0, 0}, {0xFF, 0xFE}, Units(u"A comment", false), {0, 0}}));
    // A private frame with an empty blob has no data to give.
    DWORD size = 0;
    EXPECT_EQ(again.GetPrivateData(kOwner, nullptr, &size), E_FAIL);
    const Bytes file = Read("plain.mp3");
    EXPECT_TRUE(std::equal(audio.begin(), audio.end(), file.end() - std::ptrdiff_t(audio.size())));
}

TEST_F(TagFileTest, StaleTemporaryFilesDoNotLeakIntoTheRewrite)
{
    // Leftovers of an earlier interrupted save, larger than the new file, under the old fixed
    // temporary name and under a name like the writer's own.
    const Bytes junk(200000, 0xEE);
    Write("stale.MP~", junk);
    Write("stale.mp3.00000000.tmp", junk);
    const Bytes audio = Audio(20000);
    const CCVString path = Write("stale.mp3", Cat({Tag(3, 0, Frame23("TIT2", Latin1Text("x"))), audio}));

    CID3Tag tag;
    ASSERT_EQ(tag.Load(path), S_OK);
    ASSERT_EQ(tag.SetText("TALB", W(u"Album that grows the tag")), S_OK);
    ASSERT_EQ(tag.Save(nullptr), S_OK);
    const Bytes file = Read("stale.mp3");
    EXPECT_EQ(file.size(), tag.GetSizeOnDisk() + audio.size());
    EXPECT_TRUE(std::equal(audio.begin(), audio.end(), file.end() - std::ptrdiff_t(audio.size())));
    // The tag contains no 0xEE, so equal counts in file and audio mean that no junk byte got in
    // anywhere, not only at the end.
    EXPECT_EQ(std::count(file.begin(), file.end(), BYTE(0xEE)), std::count(audio.begin(), audio.end(), BYTE(0xEE)));
    // The leftovers are not ours to remove, and nothing else is left behind.
    EXPECT_EQ(Read("stale.MP~"), junk);
    EXPECT_EQ(Listing(), (std::vector<std::string>{"stale.MP~", "stale.mp3", "stale.mp3.00000000.tmp"}));
}

TEST_F(TagFileTest, FailedSaveKeepsTheOriginalAndCanBeRetried)
{
    struct Case {
        const char* name;
        CAtomicFileWriter::Step step;
        int error;
    };
    // One case for each step of the temporary-file writer, in the order in which a save goes
    // through them. Up to and including the rename, the original is the only complete file and
    // must stay as it was.
    const Case cases[] = {
        {"create", CAtomicFileWriter::Step::Create, EACCES},
        {"write (disk full)", CAtomicFileWriter::Step::Write, ENOSPC},
        {"sync", CAtomicFileWriter::Step::Sync, EIO},
        {"close", CAtomicFileWriter::Step::Close, EIO},
        {"rename", CAtomicFileWriter::Step::Rename, EACCES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The old tag has no padding and the new title is longer, so the save has to go through
        // the temporary file, which is where the fault strikes.
        const Bytes original = Cat({Tag(3, 0, Frame23("TIT2", Latin1Text("Before"))), Audio(100000)});
        const CCVString path = Write("fault.mp3", original);
        CID3Tag tag;
        ASSERT_EQ(tag.Load(path), S_OK);
        ASSERT_EQ(tag.SetText("TIT2", W(u"After, and long enough to grow the tag")), S_OK);
        // The fault is set after loading and editing, so it can only hit the save.
        tag.InjectSaveFault(c.step, c.error);
        BOOL replaced = TRUE;
        EXPECT_TRUE(FAILED(tag.Save(&replaced)));
        EXPECT_FALSE(replaced);
        EXPECT_EQ(Read("fault.mp3"), original);
        EXPECT_EQ(Listing(), std::vector<std::string>{"fault.mp3"});
        // The tag must still count as modified. Otherwise the retry would find nothing to do and
        // return S_FALSE.
        EXPECT_TRUE(tag.IsModified());

        // Error 0 clears the fault. The same object then saves without a reload, which shows that
        // the edit survived the failure.
        tag.InjectSaveFault(c.step, 0);
        ASSERT_EQ(tag.Save(&replaced), S_OK);
        CID3Tag again;
        ASSERT_EQ(again.Load(path), S_OK);
        CCVString text;
        ASSERT_EQ(again.GetText("TIT2", text), S_OK);
        EXPECT_EQ(U(text), u"After, and long enough to grow the tag");
    }
}

TEST_F(TagFileTest, SaveRefusesAFileThatChangedSinceLoading)
{
    const Bytes audio = Audio(4000);
    // With 500 bytes of padding the new title fits the old tag, so Save would choose to write in
    // place. On the stripped file those bytes are audio, and Save must notice the change before it
    // writes.
    const CCVString path = Write("moved.mp3", Cat({Tag(3, 0, Cat({Frame23("TIT2", Latin1Text("x")), Bytes(500, 0)})), audio}));
    CID3Tag tag;
    ASSERT_EQ(tag.Load(path), S_OK);
    ASSERT_EQ(tag.SetText("TIT2", W(u"y")), S_OK);
    // Another program strips the tag: copying "the bytes after the old tag" would cut the audio.
    Write("moved.mp3", audio);
    EXPECT_EQ(tag.Save(nullptr), CID3Tag::kHrFileChanged);
    EXPECT_EQ(Read("moved.mp3"), audio);
    fs::remove(Path("moved.mp3"));
    EXPECT_EQ(tag.Save(nullptr), CID3Tag::kHrCannotOpen);
}

// ---------------------------------------------------------------- frames and texts

TEST_F(TagFileTest, SetTextRules)
{
    const CCVString path = Write("set.mp3", Cat({Tag(3, 0, Frame23("TIT2", Latin1Text("Same"))), Audio(100)}));
    CID3Tag tag;
    ASSERT_EQ(tag.Load(path), S_OK);
    // The comparison is made on the decoded text, so a Latin-1 frame with the same words is not
    // rewritten as UTF-16.
    EXPECT_EQ(tag.SetText("TIT2", W(u"Same")), S_FALSE);
    EXPECT_FALSE(tag.IsModified());
    EXPECT_EQ(tag.SetText("TPE1", W(u"")), S_FALSE);  // no frame and no text: nothing made
    EXPECT_EQ(tag.GetFrameCount(), 1u);
    EXPECT_FALSE(tag.IsModified());
    EXPECT_EQ(tag.SetText("TIT2", W(u"")), S_OK);  // an existing frame takes the empty text
    EXPECT_TRUE(tag.IsModified());

    // SetTextById finds the frame through the table and fails for an id without a row. The tempo
    // can still be set by its frame id, as shown further down.
    EXPECT_FALSE(tag.SetTextById(TAG_BPM, W(u"120")));  // the tempo has no row
    EXPECT_TRUE(tag.SetTextById(TAG_KEY, W(u"Gm")));
    EXPECT_TRUE(tag.SetTextById(TAG_RATING, W(u"196")));
    CCVString text;
    ASSERT_EQ(tag.GetText("TKEY", text), S_OK);
    EXPECT_EQ(U(text), u"Gm");
    EXPECT_EQ(tag.SetText("TBPM", W(u"128")), S_OK);
    ASSERT_EQ(tag.GetText("TBPM", text), S_OK);
    EXPECT_EQ(U(text), u"128");
    // The variable still holds "128" from the previous call, so the next check shows that a failed
    // GetText clears its output.
    EXPECT_EQ(tag.GetText("TCOM", text), E_FAIL);
    EXPECT_TRUE(text.IsEmpty());
}

TEST(Id3Frame, RatingIsTheRatingByteKeepingEmailAndCounter)
{
    CID3Frame frame;
    // A POPM frame holds the email with its terminator, one rating byte and then a play counter,
    // here 42 in four bytes. Text access covers the rating byte alone, as a decimal number.
    const Bytes data = Cat({Str("dj@example.org"), {0, 128, 0, 0, 0, 42}});
    // The size field says 0 although data follows: SetRaw takes the length from its third
    // argument, not from the header.
    const Bytes header = Cat({Str("POPM"), Be32(0), {0, 0}});
    ASSERT_EQ(frame.SetRaw(header.data(), data.data(), DWORD(data.size())), S_OK);
    CCVString text;
    ASSERT_EQ(frame.GetText(text), S_OK);
    EXPECT_EQ(U(text), u"128");
    // 300 does not fit one byte and becomes 255. Simple truncation would store 44.
    ASSERT_EQ(frame.SetText(W(u"300")), S_OK);  // clamped
    EXPECT_EQ(frame.GetData(), Cat({Str("dj@example.org"), {0, 255, 0, 0, 0, 42}}));

    CID3Frame fresh;
    fresh.SetId("POPM");
    ASSERT_EQ(fresh.SetText(W(u"64")), S_OK);
    // A new rating frame gets an empty email, which is the single zero, then the rating, and no
    // counter.
    EXPECT_EQ(fresh.GetData(), (Bytes{0, 64}));
}

TEST(Id3Frame, TextDecodingTable)
{
    struct Case {
        const char* name;
        Bytes data;
        HRESULT hr;
        std::u16string text;
    };
    // The rows mark the limits of tolerance. UTF-16 without a mark fails unless the text is empty,
    // and a second mark behind the first is dropped. An odd last byte is ignored, an invalid UTF-8
    // byte becomes U+FFFD, and an unknown encoding number is read as little-endian UTF-16. An
    // encoding byte alone is a valid empty text, while no data at all is an error.
    const Case cases[] = {
        {"latin1 stops at 0", {0, 'a', 0xE9, 0, 'x'}, S_OK, u"a\u00E9"},
        {"utf16 little-endian mark", Cat({Utf16Text(u"\u0416z"), {0, 0}, {'x', 0}}), S_OK, u"\u0416z"},
        {"utf16 big-endian mark", Utf16Text(u"\u0416z", true), S_OK, u"\u0416z"},
        {"utf16 without mark fails", {1, 'a', 0, 'b', 0}, E_FAIL, u""},
        {"utf16 empty without mark", {1, 0, 0}, S_OK, u""},
        {"utf16 odd last byte ignored", {1, 0xFF, 0xFE, 'a', 0, 'b'}, S_OK, u"a"},
        {"utf16 feff dropped", {1, 0xFF, 0xFE, 0xFF, 0xFE, 'a', 0}, S_OK, u"a"},
        {"utf16 surrogate pair", Utf16Text(u"\U0001F3B5"), S_OK, u"\U0001F3B5"},
        {"utf16be", Utf16BeText(u"\u00E9t\u00E9"), S_OK, u"\u00E9t\u00E9"},
        {"utf8", Utf8Text("\xE2\x82\xAC 5"), S_OK, u"\u20AC 5"},
        {"utf8 byte-order mark dropped", Utf8Text("\xEF\xBB\xBFok"), S_OK, u"ok"},
        {"utf8 invalid replaced", Utf8Text("a\xFF" "b"), S_OK, u"a\uFFFDb"},
        {"unknown encoding little-endian", {7, 'h', 0, 'i', 0}, S_OK, u"hi"},
        {"encoding byte only", {0}, S_OK, u""},
        {"empty", {}, E_FAIL, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CID3Frame frame;
        const Bytes header = Cat({Str("TIT2"), Be32(0), {0, 0}});
        ASSERT_EQ(frame.SetRaw(header.data(), c.data.data(), DWORD(c.data.size())), S_OK);
        // Preset so that the failing rows, which expect an empty string, also prove that the old
        // content is cleared.
        CCVString text(u"previous");
        EXPECT_EQ(frame.GetText(text), c.hr);
        EXPECT_EQ(U(text), c.text);
    }
}

TEST(Id3Frame, RawHeaderAndUnsynchronisation)
{
    CID3Frame frame;
    // The size 999 is wrong on purpose and must be replaced by the real length. Format bit 0x02
    // tells SetRaw that the data is unsynchronised.
    const Bytes header = Cat({Str("TXXX"), Be32(999), {0x80, 0x02}});
    const Bytes data = {0, 'a', 0xFF, 0x00, 0xE0, 0xFF, 0x00};
    ASSERT_EQ(frame.SetRaw(header.data(), data.data(), DWORD(data.size())), S_OK);
    // Both zeros behind the 0xFF bytes are removed, leaving five of seven bytes. The flag is
    // cleared along with them; if it stayed set, a later reader would take zeros out a second
    // time.
    EXPECT_EQ(frame.GetData(), (Bytes{0, 'a', 0xFF, 0xE0, 0xFF}));
    EXPECT_EQ(frame.GetFormatFlags(), 0);
    EXPECT_EQ(frame.GetStatusFlags(), 0x80);
    EXPECT_EQ(frame.GetEncodedSize(), 15u);
    BYTE out[10];
    const BYTE* bytes = nullptr;
    DWORD size = 0;
    ASSERT_EQ(frame.GetRaw(out, &bytes, &size), S_OK);
    EXPECT_EQ(Bytes(out, out + 10), Cat({Str("TXXX"), Be32(5), {0x80, 0}}));
    EXPECT_EQ(size, 5u);
    EXPECT_FALSE(frame.IdDiffers("TXXX"));
    // The comparison covers the whole id, so a three-letter prefix does not match.
    EXPECT_TRUE(frame.IdDiffers("TXX"));
    EXPECT_TRUE(frame.IdDiffers("TIT2"));

    CID3Frame empty;
    EXPECT_EQ(empty.GetRaw(out, &bytes, &size), E_FAIL);
    // FF 00 00 FF FF 00 becomes FF 00 FF FF. Only the first zero behind an 0xFF goes, the second
    // is real data, and an 0xFF followed by another 0xFF stays.
    EXPECT_EQ(CID3Tag::RemoveUnsync(Bytes{0xFF, 0, 0, 0xFF, 0xFF, 0}.data(), 6), 4u);
}

TEST(Id3Frame, PictureV22Conversion)
{
    // Known formats match in all lower or all upper case. Mixed case such as "Png" and unknown
    // names are copied unchanged as the MIME type, so the conversion still yields a well-formed
    // frame.
    const std::pair<const char*, const char*> formats[] = {
        {"png", "image/png"}, {"PNG", "image/png"}, {"jpg", "image/jpeg"}, {"JPG", "image/jpeg"},
        {"jpe", "image/jpeg"}, {"JPE", "image/jpeg"}, {"bmp", "image/bmp"}, {"BMP", "image/bmp"},
        {"gif", "image/gif"}, {"GIF", "image/gif"}, {"tif", "image/tiff"}, {"TIF", "image/tiff"},
        {"Png", "Png"}, {"xyz", "xyz"},
    };
    for (const auto& [format, mime] : formats) {
        SCOPED_TRACE(format);
        CID3Frame frame;
        const Bytes header = Cat({Str("APIC"), Be32(0), {0, 0}});
        const Bytes data = Cat({{1}, Str(format), {3}, Bytes(12, 0x42)});
        ASSERT_EQ(frame.SetRaw(header.data(), data.data(), DWORD(data.size())), S_OK);
        ASSERT_EQ(frame.ConvertPictureV22(), S_OK);
        // The format grows into the MIME type with a terminator; the encoding before it and the
        // picture type and bytes after it stay as they were.
        EXPECT_EQ(frame.GetData(), Cat({{1}, Str(mime), {0, 3}, Bytes(12, 0x42)}));
    }
    CID3Frame shortFrame;
    const Bytes header = Cat({Str("APIC"), Be32(0), {0, 0}});
    // These 15 bytes are too few to convert, while the 17 above are enough. On failure the data
    // stays untouched, and a loader can then drop the frame.
    const Bytes data = Cat({{0}, Str("png"), {3}, Bytes(10, 1)});
    ASSERT_EQ(shortFrame.SetRaw(header.data(), data.data(), DWORD(data.size())), S_OK);
    EXPECT_EQ(shortFrame.ConvertPictureV22(), E_FAIL);
    EXPECT_EQ(shortFrame.GetData(), data);
}

TEST_F(TagFileTest, V22PictureBecomesApic)
{
    const Bytes picture = Cat({{0}, Str("JPG"), {3}, Str("cover"), {0}, Bytes(20, 0xD8)});
    const CCVString path = Write("pic.mp3", Cat({Tag(2, 0, Frame22("PIC", picture)), Audio(10)}));
    CID3Tag tag;
    ASSERT_EQ(tag.Load(path), S_OK);
    CID3Frame* frame = nullptr;
    ASSERT_TRUE(tag.FindFrame(&frame, "APIC"));
    EXPECT_EQ(frame->GetData(), Cat({{0}, Str("image/jpeg"), {0, 3}, Str("cover"), {0}, Bytes(20, 0xD8)}));
}

TEST_F(TagFileTest, PrivateFramesByOwner)
{
    // A frame of another owner stands first, so a lookup that takes the first PRIV frame without
    // comparing owners would return the wrong data.
    const Bytes other = Cat({Str("other.owner"), {0, 9, 9}});
    const CCVString path = Write("priv.mp3", Cat({Tag(3, 0, Frame23("PRIV", other)), Audio(100)}));
    CID3Tag tag;
    ASSERT_EQ(tag.Load(path), S_OK);
    DWORD size = 0;
    EXPECT_EQ(tag.GetPrivateData(kOwner, nullptr, &size), E_FAIL);
    EXPECT_EQ(tag.GetPrivateData(kOwner, nullptr, nullptr), E_POINTER);

    const Bytes blob(70000, 0xFF);  // a large preset blob of sync-like bytes
    ASSERT_EQ(tag.SetPrivateData(kOwner, blob.data(), DWORD(blob.size())), S_OK);
    // The count of two below is the other owner's frame plus ours. A stale first blob would show
    // up as a third frame or as a size other than 3.
    ASSERT_EQ(tag.SetPrivateData(kOwner, blob.data(), 3), S_OK);  // replaces, not appends
    EXPECT_EQ(tag.GetFrameCount(), 2u);
    ASSERT_EQ(tag.Save(nullptr), S_OK);

    CID3Tag again;
    ASSERT_EQ(again.Load(path), S_OK);
    ASSERT_EQ(again.GetPrivateData(kOwner, nullptr, &size), S_OK);
    EXPECT_EQ(size, 3u);
    BYTE small[2];
    // On input the size is the buffer's capacity. When it is too small the call fails and leaves
    // the number alone; the needed size comes from a call with a null buffer.
    size = 2;
    EXPECT_EQ(again.GetPrivateData(kOwner, small, &size), CID3Tag::kHrBufferTooSmall);
    EXPECT_EQ(size, 2u);
    ASSERT_EQ(again.GetPrivateData(CCVString(u"other.owner"), nullptr, &size), S_OK);
    EXPECT_EQ(size, 2u);
}

// ---------------------------------------------------------------- MP3 readers

TEST_F(TagFileTest, Id3v2WithoutTitleOrArtistFallsBackToId3v1)
{
    // The ID3v2 tag has an album but neither title nor artist, so the reader goes on to the ID3v1
    // tag. Genre 255 has no name and adds nothing.
    const CCVString path = Write("fallback.mp3", Cat({Tag(3, 0, Frame23("TALB", Latin1Text("V2 Album"))), Audio(1000),
                                                       Id3v1("", "", "V1 Album", "", 255)}));
    RecordingReceiver receiver;
    EXPECT_TRUE(CMusicFileTags::ReadMp3Tags(path, &receiver));
    // The album arrives twice, since the texts of the first tag were already handed over when the
    // fallback began. A receiver that overwrites ends up with the ID3v1 value.
    EXPECT_EQ(receiver.received, (Received{{TAG_ALBUM, u"V2 Album"}, {TAG_ALBUM, u"V1 Album"}}));

    RecordingReceiver v2only;
    // FALSE means "no title or artist", not "nothing read": the album has still been delivered.
    EXPECT_FALSE(CMusicFileTags::ReadId3v2(path, &v2only));
    EXPECT_EQ(v2only.received, (Received{{TAG_ALBUM, u"V2 Album"}}));
}

TEST_F(TagFileTest, Id3v2TitleStopsTheFallbackAndReadsTheFrameTableInOrder)
{
    // The frames are stored in another order than the expected list. The reader walks its own
    // table, so the order of delivery does not depend on the file.
    const Bytes body = Cat({Frame23("TCOM", Latin1Text("Composer")), Frame23("TIT2", Latin1Text("Title")),
                            Frame23("TRCK", Latin1Text("3/9")), Frame23("TPUB", Latin1Text("Label")),
                            Frame23("POPM", Cat({{0}, {196}})), Frame23("TCON", Latin1Text("House")),
                            Frame23("TYER", Latin1Text("2004"))});
    const CCVString path = Write("v2.mp3", Cat({Tag(3, 0, body), Audio(500), Id3v1("V1", "V1", "V1", "1999", 1)}));
    RecordingReceiver receiver;
    EXPECT_TRUE(CMusicFileTags::ReadMp3Tags(path, &receiver));
    EXPECT_EQ(receiver.received, (Received{{TAG_TITLE, u"Title"}, {TAG_YEAR, u"2004"}, {TAG_GENRE, u"House"},
                                           {TAG_RATING, u"196"}, {TAG_PUBLISHER, u"Label"},
                                           {TAG_TRACKNUMBER, u"3/9"}, {TAG_COMPOSER, u"Composer"}}));
}

TEST_F(TagFileTest, Id3v1FieldsAndGenres)
{
    struct Case {
        BYTE genre;
        const char16_t* name;  // NULL: no genre handed over
    };
    // 125 is the last genre with a name. 126 and 255 lie beyond the table and must be ignored, not
    // used as an index.
    const Case cases[] = {{0, u"Blues"}, {17, u"Rock"}, {125, u"Dance Hall"}, {126, nullptr}, {255, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.genre));
        // The trailing spaces pad the title and have to be trimmed, and the byte E9 is Latin-1 for
        // é.
        const CCVString path = Write("v1.mp3", Cat({Audio(300), Id3v1("Caf\xE9 title   ", "Artist", "Album", "1997", c.genre)}));
        CCVFile file;
        ASSERT_EQ(file.Open(path, CCVFile::modeRead), 0);
        RecordingReceiver receiver;
        EXPECT_TRUE(CMusicFileTags::ReadId3v1(file, &receiver));
        Received expected = {{TAG_TITLE, u"Caf\u00E9 title"}, {TAG_ALBUM, u"Album"}, {TAG_ARTIST, u"Artist"}, {TAG_YEAR, u"1997"}};
        if (c.name)
            expected.emplace_back(TAG_GENRE, c.name);
        EXPECT_EQ(receiver.received, expected);
    }
    // A genre alone is no text; exactly 128 bytes is too short; no "TAG", no tag.
    for (const Bytes& content : {Cat({Audio(10), Id3v1("", "", "", "", 3)}), Id3v1("T", "", "", "", 3),
                                 Cat({Audio(10), Bytes(128, 'x')})}) {
        const CCVString path = Write("v1none.mp3", content);
        CCVFile file;
        ASSERT_EQ(file.Open(path, CCVFile::modeRead), 0);
        RecordingReceiver receiver;
        EXPECT_FALSE(CMusicFileTags::ReadId3v1(file, &receiver));
    }
}

// A file ending in the trailer tag block: three entries 7936 bytes before the end, the
// signature 48 bytes before it.
Bytes WithTrailer(const Bytes& audio, const Bytes& entries, const std::string& signature = "Quill")
{
    // The block starts right behind the audio and is zero apart from the entries and the
    // signature. Unused entries therefore read as length 0, which means empty.
    Bytes file = audio;
    const size_t start = file.size();
    file.resize(start + 7936, 0);
    std::copy(entries.begin(), entries.end(), file.begin() + std::ptrdiff_t(start));
    std::copy(signature.begin(), signature.end(), file.end() - 48);
    return file;
}

TEST_F(TagFileTest, TrailerTagBlock)
{
    struct Case {
        const char* name;
        Bytes file;
        BOOL result;
        Received received;
    };
    // An entry is a 16-bit length followed by that many bytes. The lone E9 is no valid UTF-8 and
    // is read as Latin-1, whereas the artist in the first case is valid UTF-8: seven bytes that
    // decode to six characters.
    const Bytes title = Cat({Le16(5), Str("Caf\xE9!")});
    // The first entry is the title and the third the artist; an empty one is passed over. A length
    // of 256 is the largest accepted. At 257 reading stops with FALSE, yet the title read before
    // it has already reached the receiver. The signature alone is not enough either: the file must
    // be long enough to hold the whole block.
    const Case cases[] = {
        {"three entries", WithTrailer(Audio(100), Cat({title, Le16(0), Le16(7), Str("Art\xC3\xAFst")})), TRUE,
         {{TAG_TITLE, u"Caf\u00E9!"}, {TAG_ARTIST, u"Art\u00EFst"}}},
        {"count above 256 stops", WithTrailer(Audio(100), Cat({title, Le16(257), Str("x")})), FALSE,
         {{TAG_TITLE, u"Caf\u00E9!"}}},
        {"count of 256 is allowed", WithTrailer(Audio(100), Cat({Le16(256), Bytes(256, 'a'), Le16(0), Le16(0)})), TRUE,
         {{TAG_TITLE, std::u16string(256, u'a')}}},
        {"all empty", WithTrailer(Audio(100), {}), FALSE, {}},
        {"other signature", WithTrailer(Audio(100), title, "Quilt"), FALSE, {}},
        {"signature but file shorter than the block", Cat({Audio(1000), Str("Quill"), Bytes(43, 0)}), FALSE, {}},
        {"too short for a signature", Str("Quill"), FALSE, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CCVString path = Write("trailer.mp3", c.file);
        CCVFile file;
        ASSERT_EQ(file.Open(path, CCVFile::modeRead), 0);
        RecordingReceiver receiver;
        EXPECT_EQ(CMusicFileTags::ReadQuillTrailer(file, &receiver), c.result);
        EXPECT_EQ(receiver.received, c.received);
    }
    // The MP3 reader reaches the trailer when there is neither ID3v2 nor ID3v1.
    const CCVString path = Write("onlytrailer.mp3", WithTrailer(Audio(100), title));
    RecordingReceiver receiver;
    EXPECT_TRUE(CMusicFileTags::ReadMp3Tags(path, &receiver));
    EXPECT_EQ(receiver.received, (Received{{TAG_TITLE, u"Caf\u00E9!"}}));
    RecordingReceiver none;
    EXPECT_FALSE(CMusicFileTags::ReadMp3Tags(WPath("missing.mp3"), &none));
    EXPECT_TRUE(none.received.empty());
}

// ---------------------------------------------------------------- comment keys

Bytes CommentBlock(const std::vector<std::string>& entries)
{
    // The block opens with the vendor text and its length, then the number of entries. Each entry
    // has a length of its own, so values may contain anything, including "=".
    Bytes block = Cat({Le32(9), Str("test 1.0!"), Le32(DWORD(entries.size()))});
    for (const std::string& entry : entries)
        block = Cat({block, Le32(DWORD(entry.size())), Str(entry)});
    return block;
}

Bytes FlacFile(const Bytes& comments)
{
    // Each metadata block has a type byte and a 24-bit big-endian size. The reader has to step
    // over blocks of 34 and 20 bytes to reach the comments. In 0x84 the top bit marks the last
    // block and 4 is the comment type.
    const DWORD n = DWORD(comments.size());
    return Cat({Str("fLaC"), {0x00, 0, 0, 34}, Bytes(34, 0x11), {0x03, 0, 0, 20}, Bytes(20, 0x22),
                {0x84, BYTE(n >> 16), BYTE(n >> 8), BYTE(n)}, comments, Audio(3000)});
}

// Ogg pages carrying the packets, each page holding at most maxSegments lacing values, so that
// long packets continue on the next page.
Bytes OggFile(const std::vector<Bytes>& packets, size_t maxSegments)
{
    // Packets are first cut into segments and then dealt out to pages, so a page border can fall
    // inside a packet.
    std::vector<std::pair<std::vector<BYTE>, Bytes>> segments;  // per segment: lacing value, bytes
    for (const Bytes& packet : packets) {
        size_t pos = 0;
        for (;;) {
            // A value below 255 ends a packet: 600 bytes become 255, 255, 90. A packet of exactly
            // 255 bytes gets a further segment of length 0, which is why the loop tests n and not
            // the bytes left.
            const size_t n = std::min<size_t>(255, packet.size() - pos);
            segments.push_back({{BYTE(n)}, Bytes(packet.begin() + std::ptrdiff_t(pos), packet.begin() + std::ptrdiff_t(pos + n))});
            pos += n;
            if (n < 255)
                break;
        }
    }
    Bytes file;
    DWORD sequence = 0;
    for (size_t first = 0; first < segments.size(); first += maxSegments) {
        const size_t count = std::min(maxSegments, segments.size() - first);
        // The flag byte is 1 when the previous page ended in the middle of a packet. The segment
        // count is a single byte, so maxSegments must lie between 1 and 255. The checksum field
        // stays 0, so the reader has to accept pages without verifying it.
        Bytes page = Cat({Str("OggS"), {0, BYTE(first > 0 && segments[first - 1].first[0] == 255 ? 1 : 0)},
                          Bytes(8, 0), Le32(0x1234), Le32(sequence++), Le32(0), {BYTE(count)}});
        Bytes data;
        for (size_t i = first; i < first + count; ++i) {
            page.push_back(segments[i].first[0]);
            data.insert(data.end(), segments[i].second.begin(), segments[i].second.end());
        }
        file = Cat({file, page, data});
    }
    return Cat({file, Audio(2000)});
}

struct CommentCase {
    const char* name;
    Bytes file;
};

// SUBTITLE ends in TITLE, and ORGANIZATIONAL begins like a publisher key; neither may match. The
// empty ALBUM must give way to the later one with text. The track number stands behind a
// 600-character value, so it is found only if that value is stepped over by its length.
std::vector<std::string> SampleEntries()
{
    return {"SUBTITLE=Wrong title", "Title=Right title", "ARTIST=Who", "ALBUM=", "album=Real album",
            "GENRE=Caf\xC3\xA9", "ORGANIZATIONAL=no", "COMMENT=" + std::string(600, 'c'), "tracknumber=7"};
}

std::vector<CommentCase> CommentCases()
{
    // The sample comes to 771 bytes. As a Vorbis packet with seven bytes in front and one behind
    // it has 779, that is three segments of 255 and one of 14. With two segments per page it
    // starts on the first page and ends on the third.
    const Bytes block = CommentBlock(SampleEntries());
    const Bytes vorbisId = Cat({Str("\x01vorbis"), Bytes(23, 1)});
    return {
        {"Flac", FlacFile(block)},
        {"FlacAfterId3", Cat({Tag(3, 0, Cat({Frame23("TIT2", Latin1Text("id3")), Bytes(9000, 0)})), FlacFile(block)})},
        {"OggVorbisAcrossPages", OggFile({vorbisId, Cat({Str("\x03vorbis"), block, {1}})}, 2)},
        {"OggOpus", OggFile({Cat({Str("OpusHead"), Bytes(11, 1)}), Cat({Str("OpusTags"), block})}, 255)},
        {"OggFlac", OggFile({Cat({Str("\x7F" "FLAC"), Bytes(42, 1)}),
                             Cat({{0x84, BYTE(block.size() >> 16), BYTE(block.size() >> 8), BYTE(block.size())}, block})}, 3)},
        {"OggSpeex", OggFile({Cat({Str("Speex   "), Bytes(72, 1)}), block}, 255)},
    };
}

class CommentKeys : public TagFileTest, public ::testing::WithParamInterface<CommentCase> {};

TEST_P(CommentKeys, MatchWholeKeysInAnyCase)
{
    const CCVString path = Write("comments.bin", GetParam().file);
    CVorbisCommentReader reader;
    ASSERT_EQ(reader.Load(path), S_OK);
    // A null text means that the lookup must fail. For the comment that holds although the entry
    // exists.
    const std::pair<DWORD, const char16_t*> expected[] = {
        {TAG_TITLE, u"Right title"}, {TAG_ARTIST, u"Who"}, {TAG_ALBUM, u"Real album"},
        {TAG_GENRE, u"Caf\u00E9"}, {TAG_TRACKNUMBER, u"7"}, {TAG_PUBLISHER, nullptr}, {TAG_COMMENT, nullptr},
    };
    for (const auto& [tagId, text] : expected) {
        SCOPED_TRACE(tagId);
        // Unlike CID3Tag::GetText, a failed GetTag leaves the output alone, so a caller can preset
        // a fallback.
        CCVString out(u"unchanged");
        EXPECT_EQ(reader.GetTag(tagId, out), text ? S_OK : E_FAIL);
        EXPECT_EQ(U(out), text ? std::u16string(text) : u"unchanged");
    }
}

INSTANTIATE_TEST_SUITE_P(Tags, CommentKeys, ::testing::ValuesIn(CommentCases()),
                         [](const ::testing::TestParamInfo<CommentCase>& info) { return std::string(info.param.name); });

TEST_F(TagFileTest, CommentKeysBeyondTheReadLimitAreNotFound)
{
    // Each padding entry takes 32 bytes with its length field, 12800 in total, which pushes the
    // artist past the point where the reader stops.
    std::vector<std::string> entries = {"TITLE=Early"};
    for (int i = 0; i < 400; ++i)
        entries.push_back("PADDING=" + std::string(20, 'p'));
    entries.push_back("ARTIST=Too late");
    const CCVString path = Write("long.flac", FlacFile(CommentBlock(entries)));
    CVorbisCommentReader reader;
    // Cutting the block short is no error: the entries before the limit stay usable.
    ASSERT_EQ(reader.Load(path), S_OK);
    CCVString out;
    EXPECT_EQ(reader.GetTag(TAG_TITLE, out), S_OK);
    EXPECT_EQ(U(out), u"Early");
    EXPECT_EQ(reader.GetTag(TAG_ARTIST, out), E_FAIL);
    EXPECT_LT(reader.GetEntries().size(), entries.size());

    CVorbisCommentReader other;
    // A file in no known format loads with an empty list, while an empty or missing file makes
    // Load itself fail.
    EXPECT_EQ(other.Load(Write("noise.bin", Audio(500))), S_OK);
    EXPECT_TRUE(other.GetEntries().empty());
    EXPECT_EQ(other.GetTag(TAG_TITLE, out), E_FAIL);
    EXPECT_EQ(other.Load(Write("empty.bin", {})), E_FAIL);
    EXPECT_EQ(other.Load(WPath("missing.ogg")), E_FAIL);
}

// ---------------------------------------------------------------- tables

TEST(MusicTagTables, RowsAsTheFormatsDefineThem)
{
    // Row order matters, since ID3v2 texts are handed over in table order. These spot checks on
    // the first, last and rating rows catch an inserted or moved row.
    EXPECT_STREQ(ID3_FRAME_TAGID[0].frameId, "TIT2");
    EXPECT_STREQ(ID3_FRAME_TAGID[kId3FrameTagIdCount - 1].frameId, "TCOM");
    EXPECT_EQ(ID3_FRAME_TAGID[6].tagId, TAG_RATING);
    EXPECT_STREQ(COMMENT_KEY_TABLE[kCommentKeyCount - 1].key, "genre=");
    EXPECT_STREQ(ID3V1_GENRES[0], "Blues");
    EXPECT_STREQ(ID3V1_GENRES[kId3v1GenreCount - 1], "Dance Hall");
    EXPECT_STREQ(ID3V22_FRAME_MAP[kId3v22FrameMapCount - 1].v22, "WXX");
    // Ids are fixed-width fields in the file, three characters in 2.2 and four in 2.3. A row of
    // another length could never match or would yield a malformed frame.
    for (const ID3V22_FRAME_MAP_ROW& row : ID3V22_FRAME_MAP) {
        EXPECT_EQ(std::strlen(row.v22), 3u);
        EXPECT_EQ(std::strlen(row.v23), 4u);
    }
    // Four characters and a terminator; the zero fill keeps the buffer a valid string for the
    // comparisons.
    char id[5] = {};
    EXPECT_TRUE(CID3Tag::ConvertFrameIdV22("TT2", id));
    EXPECT_STREQ(id, "TIT2");
    EXPECT_TRUE(CID3Tag::ConvertFrameIdV22("PIC", id));
    EXPECT_STREQ(id, "APIC");
    EXPECT_FALSE(CID3Tag::ConvertFrameIdV22("XYZ", id));
}

} // namespace
