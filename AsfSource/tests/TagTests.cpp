// The reader's tags: the tag table read from what ffmpeg writes, edits through the tag editor
// that reach the file only at Close (atomically, every other byte kept), raw attributes of any
// size, the per-track attributes of a mixed export, and each step of the rewrite failing.
#include <cerrno>

#include "AsfResults.h"
#include "AsfTestSupport.h"
#include "CAsfFileRewriter.h"
#include "MusicTagTables.h"

using namespace asftest;

namespace {

// Edits a file's header through the header model and the rewriter (fixtures with typed values
// ffmpeg cannot write).
template <class Edit>
void RewriteHeader(const std::string& path, Edit edit)
{
    CAsfHeader header = ReadHeader(path);
    edit(header);
    CFile file;
    ASSERT_TRUE(file.Open(path.c_str(), CFile::modeRead));
    CAsfFileRewriter rewriter;
    ASSERT_EQ(rewriter.Rewrite(path, header, file, header.GetSize()), S_OK);
}

std::u16string Tag(CPcmReaderWma* reader, DWORD tagId, HRESULT* result = nullptr)
{
    CCVString text;
    const HRESULT hr = reader->GetTag(int(tagId), &text);
    if (result != nullptr)
        *result = hr;
    return FAILED(hr) ? u"<failed>" : std::u16string(text.View());
}

// A tag of the file as ffmpeg reads it (its metadata file's "key=value" line).
std::string FfmpegTag(const TempDir& dir, const std::string& path, const std::string& key)
{
    const std::string out = dir.File("tags.txt");
    EXPECT_EQ(dectest::RunTool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", path, "-f", "ffmetadata", out}), 0);
    std::string text;
    for (BYTE b : dectest::ReadBytes(out))
        text.push_back(char(b));
    std::filesystem::remove(out);
    const std::string prefix = "\n" + key + "=";
    const size_t at = text.find(prefix);
    if (at == std::string::npos)
        return {};
    const size_t begin = at + prefix.size();
    return text.substr(begin, text.find('\n', begin) - begin);
}

TEST(AsfTags, TheTagTableReadsWhatFfmpegWrites)
{
    TempDir dir("asf-tags");
    const std::string path =
        MakeWma(dir, "t", 1.0, 2, 64,
                {"-metadata", "title=Song", "-metadata", "artist=Artist", "-metadata", "album=Album", "-metadata",
                 "genre=House", "-metadata", "CV/BPM=128", "-metadata", "WM/BeatsPerMinute=127", "-metadata",
                 "publisher=Label", "-metadata", "WM/InitialKey=Am", "-metadata", "WM/Year=1999"});
    ReaderObject reader;
    ASSERT_EQ(OpenReader(reader.get(), path), S_OK);
    EXPECT_EQ(Tag(reader.get(), TAG_TITLE), u"Song");
    EXPECT_EQ(Tag(reader.get(), TAG_ARTIST), u"Artist");
    EXPECT_EQ(Tag(reader.get(), TAG_ALBUM), u"Album");
    EXPECT_EQ(Tag(reader.get(), TAG_GENRE), u"House");
    EXPECT_EQ(Tag(reader.get(), TAG_PUBLISHER), u"Label");
    EXPECT_EQ(Tag(reader.get(), TAG_KEY), u"Am");
    EXPECT_EQ(Tag(reader.get(), TAG_YEAR), u"1999");
    // The program's own tempo attribute comes before the common one.
    EXPECT_EQ(Tag(reader.get(), TAG_BPM), u"128");
    HRESULT hr = S_OK;
    Tag(reader.get(), TAG_COMMENT, &hr);
    EXPECT_EQ(hr, E_FAIL);
    Tag(reader.get(), 4711, &hr);
    EXPECT_EQ(hr, E_FAIL);

    const std::string common = MakeWma(dir, "c", 1.0, 1, 64, {"-metadata", "WM/BeatsPerMinute=127"});
    ReaderObject other;
    ASSERT_EQ(OpenReader(other.get(), common), S_OK);
    EXPECT_EQ(Tag(other.get(), TAG_BPM), u"127");
}

TEST(AsfTags, EditsReachTheFileOnlyAtCloseAndKeepEveryOtherByte)
{
    TempDir dir("asf-edit");
    const std::string path = MakeWma(dir, "e", 4.0, 2, 128, {"-metadata", "title=Old", "-metadata", "artist=Who"});
    // An object no reader knows, put into the header by hand: it must survive byte for byte.
    Bytes file = dectest::ReadBytes(path);
    Bytes unknown(64);
    const GUID unknownId = {0x0BADF00D, 0x1234, 0x5678, {9, 8, 7, 6, 5, 4, 3, 2}};
    GuidToBytes(unknownId, unknown.data());
    SetLE(unknown, 16, unknown.size(), 8);
    for (size_t i = 24; i < unknown.size(); ++i)
        unknown[i] = BYTE(i * 13);
    const size_t headerSize = size_t(GetLE(file, 16, 8));
    file.insert(file.begin() + std::ptrdiff_t(headerSize), unknown.begin(), unknown.end());
    SetLE(file, 16, headerSize + unknown.size(), 8);
    SetLE(file, 24, GetLE(file, 24, 4) + 1, 4);
    dectest::WriteBytes(path, file);
    const Bytes original = dectest::ReadBytes(path);
    const Bytes decodedBefore = FfmpegDecode(dir, path, "before");

    ReaderObject editor;
    ASSERT_EQ(OpenEditor(editor.get(), path), S_OK);
    // One object serves one way: no decoder while the editor is open.
    EXPECT_EQ(OpenReader(editor.get(), path), E_FAIL);
    const std::u16string title = u"N\u00e9w \U0001D11E title"; // a character outside the basic plane
    EXPECT_EQ(editor->SetTag(int(TAG_TITLE), title.c_str()), S_OK);
    EXPECT_EQ(editor->SetTag(int(TAG_BPM), u"124.5"), S_OK);
    EXPECT_EQ(editor->SetTag(int(TAG_ALBUM), title.c_str()), S_OK);
    EXPECT_EQ(editor->SetTag(int(TAG_COMMENT), u"A comment"), S_OK);
    EXPECT_EQ(editor->SetTag(int(TAG_RATING), u"4"), S_OK);
    EXPECT_EQ(editor->SetTag(int(TAG_ARTIST), u""), E_FAIL); // an empty text writes nothing
    EXPECT_EQ(editor->SetTag(4711, u"x"), E_FAIL);            // no row for that id
    EXPECT_TRUE(dectest::ReadBytes(path) == original);
    EXPECT_EQ(editor->Close(), S_OK);
    EXPECT_EQ(FolderFiles(dir.File("")), (std::vector<std::string>{"before.raw", "e.wav", "e.wma"}));

    const Bytes edited = dectest::ReadBytes(path);
    EXPECT_FALSE(edited == original);
    // Every object but the tag objects is still there, in order, byte for byte.
    std::vector<Bytes> kept, keptNow;
    for (const RawObject& o : HeaderObjects(original)) {
        if (o.id != AsfGuid::kContentDescriptionObject && o.id != AsfGuid::kExtendedContentDescriptionObject &&
            o.id != AsfGuid::kFilePropertiesObject)
            kept.push_back(ObjectBytes(original, o));
    }
    for (const RawObject& o : HeaderObjects(edited)) {
        if (o.id != AsfGuid::kContentDescriptionObject && o.id != AsfGuid::kExtendedContentDescriptionObject &&
            o.id != AsfGuid::kFilePropertiesObject)
            keptNow.push_back(ObjectBytes(edited, o));
    }
    EXPECT_TRUE(kept == keptNow);
    // Title, description and rating sit in the content description object.
    const std::optional<RawObject> description = FindObject(HeaderObjects(edited), AsfGuid::kContentDescriptionObject);
    ASSERT_TRUE(description);
    const std::vector<std::u16string> texts = ContentDescriptionTexts(edited, *description);
    EXPECT_EQ(texts[0], title);
    EXPECT_EQ(texts[1], u"Who");
    EXPECT_EQ(texts[3], u"A comment");
    EXPECT_EQ(texts[4], u"4");
    // ffmpeg reads the new album title and decodes the audio as before, bit for bit.
    EXPECT_EQ(FfmpegTag(dir, path, "album"), Utf16ToUtf8(title));
    EXPECT_TRUE(FfmpegDecode(dir, path, "after") == decodedBefore);

    ReaderObject reader;
    ASSERT_EQ(OpenReader(reader.get(), path), S_OK);
    EXPECT_EQ(Tag(reader.get(), TAG_TITLE), title);
    EXPECT_EQ(Tag(reader.get(), TAG_ARTIST), u"Who");
    EXPECT_EQ(Tag(reader.get(), TAG_ALBUM), title);
    EXPECT_EQ(Tag(reader.get(), TAG_COMMENT), u"A comment");
    EXPECT_EQ(Tag(reader.get(), TAG_RATING), u"4");
    // The tempo went to both of its attributes.
    EXPECT_EQ(Tag(reader.get(), TAG_BPM), u"124.5");
    const CAsfHeader header = ReadHeader(path);
    EXPECT_EQ(CAsfAttributeList::StringText(header.GetAttributes().Find(u"WM/BeatsPerMinute", 0)->value), u"124.5");
    EXPECT_EQ(OpenEditor(reader.get(), path), E_FAIL);
}

TEST(AsfTags, AnEditorWithoutChangesLeavesTheFileAlone)
{
    TempDir dir("asf-nochange");
    const std::string path = MakeWma(dir, "n", 1.0, 1, 64);
    const Bytes original = dectest::ReadBytes(path);
    ReaderObject editor;
    ASSERT_EQ(OpenEditor(editor.get(), path), S_OK);
    EXPECT_EQ(editor->SetTag(int(TAG_TITLE), u""), E_FAIL);
    EXPECT_EQ(editor->SetAttribute(u"Missing", nullptr, 0), S_OK); // nothing to remove
    EXPECT_EQ(editor->Close(), S_OK);
    EXPECT_TRUE(dectest::ReadBytes(path) == original);
    // A tag edit needs the editor; reading tags needs the decoder.
    ReaderObject reader;
    EXPECT_EQ(reader->SetTag(int(TAG_TITLE), u"x"), E_FAIL);
    CCVString text;
    EXPECT_EQ(reader->GetTag(int(TAG_TITLE), &text), E_FAIL);
}

TEST(AsfTags, AttributesOfAnySizeRoundTrip)
{
    TempDir dir("asf-attr");
    const std::string path = MakeWma(dir, "a", 1.0, 2, 64);
    Bytes small(5 * 1024), large(100 * 1024);
    for (size_t i = 0; i < large.size(); ++i)
        large[i] = BYTE(i * 31 + 7);
    std::copy(large.begin(), large.begin() + std::ptrdiff_t(small.size()), small.begin());
    const ULONGLONG big = (1ull << 62) + 0x123456789ull;
    // A typed QWORD, which only the header model writes (ffmpeg stores text).
    RewriteHeader(path, [&](CAsfHeader& h) { h.Attributes().Set(CAsfAttributeList::MakeQword(u"CV/Big", big)); });
    {
        ReaderObject editor;
        ASSERT_EQ(OpenEditor(editor.get(), path), S_OK);
        EXPECT_EQ(editor->SetAttribute(u"CV/Small", small.data(), DWORD(small.size())), S_OK);
        EXPECT_EQ(editor->SetAttribute(u"CV/Large", large.data(), DWORD(large.size())), S_OK);
        EXPECT_EQ(editor->SetAttribute(nullptr, small.data(), 1), E_INVALIDARG);
        EXPECT_EQ(editor->SetAttribute(u"CV/Bad", nullptr, 3), E_INVALIDARG);
        EXPECT_EQ(editor->SetAttribute(std::u16string(32767, u'n').c_str(), small.data(), 1), ASF_E_TOO_LONG);
        EXPECT_EQ(editor->Close(), S_OK);
    }
    {
        ReaderObject reader;
        ASSERT_EQ(OpenReader(reader.get(), path), S_OK);
        for (const auto& [name, value] : {std::pair{u"CV/Small", &small}, std::pair{u"CV/Large", &large}}) {
            DWORD size = 0;
            ASSERT_EQ(reader->GetAttribute(name, nullptr, &size), S_OK);
            EXPECT_EQ(size, value->size());
            Bytes got(size - 1);
            DWORD tooSmall = size - 1;
            EXPECT_EQ(reader->GetAttribute(name, got.data(), &tooSmall), E_FAIL);
            got.resize(size + 10);
            DWORD room = DWORD(got.size());
            ASSERT_EQ(reader->GetAttribute(name, got.data(), &room), S_OK);
            EXPECT_EQ(room, value->size());
            got.resize(room);
            EXPECT_TRUE(got == *value);
        }
        BYTE qword[8] = {};
        DWORD size = sizeof qword;
        ASSERT_EQ(reader->GetAttribute(u"CV/Big", qword, &size), S_OK);
        EXPECT_EQ(size, 8u);
        ULONGLONG value = 0;
        for (int i = 0; i < 8; ++i)
            value |= ULONGLONG(qword[i]) << (8 * i);
        EXPECT_EQ(value, big);
        // The header's own values: the duration less the preroll, and the bit rate.
        BYTE duration[8] = {};
        size = sizeof duration;
        ASSERT_EQ(reader->GetAttribute(u"Duration", duration, &size), S_OK);
        EXPECT_EQ(size, 8u);
        EXPECT_EQ(reader->GetAttribute(u"Nothing", nullptr, &size), E_FAIL);
    }
    const CAsfHeader header = ReadHeader(path);
    EXPECT_EQ(header.GetAttributes().Find(u"CV/Large", 0)->home, AsfAttributeHome::MetadataLibrary);
    EXPECT_EQ(header.GetAttributes().Find(u"CV/Small", 0)->home, AsfAttributeHome::ExtendedContent);

    // NULL data with size 0 removes; the typed QWORD survives the rewrite.
    ReaderObject editor;
    ASSERT_EQ(OpenEditor(editor.get(), path), S_OK);
    EXPECT_EQ(editor->SetAttribute(u"CV/Large", nullptr, 0), S_OK);
    EXPECT_EQ(editor->Close(), S_OK);
    const CAsfHeader after = ReadHeader(path);
    EXPECT_EQ(after.GetAttributes().Find(u"CV/Large", 0), nullptr);
    ASSERT_NE(after.GetAttributes().Find(u"CV/Big", 0), nullptr);
    EXPECT_EQ(after.GetAttributes().Find(u"CV/Big", 0)->type, AsfDataType::Qword);
}

TEST(AsfTags, ALongTitleMovesToTheMetadataLibraryWholeAndNeverWraps)
{
    TempDir dir("asf-long");
    // ffmpeg keeps its own lower-case copies of the tags it writes ("title" beside "Title"): an
    // author only, so that its reading of the edited title below is the library object's.
    const std::string path = MakeWma(dir, "l", 1.0, 1, 64, {"-metadata", "artist=Someone"});
    std::u16string title(40000, u'a');
    title[39999] = u'z';
    {
        ReaderObject editor;
        ASSERT_EQ(OpenEditor(editor.get(), path), S_OK);
        ASSERT_EQ(editor->SetTag(int(TAG_TITLE), title.c_str()), S_OK);
        ASSERT_EQ(editor->Close(), S_OK);
    }
    const Bytes file = dectest::ReadBytes(path);
    // The content description keeps no title of a cut length.
    const std::optional<RawObject> description = FindObject(HeaderObjects(file), AsfGuid::kContentDescriptionObject);
    ASSERT_TRUE(description);
    EXPECT_EQ(ContentDescriptionTexts(file, *description)[0], u"");
    EXPECT_EQ(ContentDescriptionTexts(file, *description)[1], u"Someone");
    ReaderObject reader;
    ASSERT_EQ(OpenReader(reader.get(), path), S_OK);
    EXPECT_EQ(Tag(reader.get(), TAG_TITLE), title);
    // The library record as the layout has it (ffmpeg reads no value above 65535 bytes there):
    // language, stream, name length, type, 32-bit data length, name, data with its terminator.
    const std::optional<RawObject> extension = FindObject(HeaderObjects(file), AsfGuid::kHeaderExtensionObject);
    ASSERT_TRUE(extension);
    const std::optional<RawObject> library =
        FindObject(ExtensionObjects(file, *extension), AsfGuid::kMetadataLibraryObject);
    ASSERT_TRUE(library);
    const size_t record = library->offset + 26;
    ASSERT_EQ(GetLE(file, library->offset + 24, 2), 1u);
    EXPECT_EQ(GetLE(file, record, 2), 0u);
    EXPECT_EQ(GetLE(file, record + 2, 2), 0u);
    ASSERT_EQ(GetLE(file, record + 4, 2), 12u); // "Title" and its terminator
    EXPECT_EQ(GetLE(file, record + 6, 2), 0u);  // a string
    ASSERT_EQ(GetLE(file, record + 8, 4), 80002u);
    EXPECT_EQ(GetLE(file, record + 12, 2), uint64_t(u'T'));
    EXPECT_EQ(GetLE(file, record + 24, 2), uint64_t(u'a'));
    EXPECT_EQ(GetLE(file, record + 24 + 79998, 2), uint64_t(u'z'));
    EXPECT_EQ(GetLE(file, record + 24 + 80000, 2), 0u);
    EXPECT_EQ(record + 24 + 80002, library->offset + library->size);
}

TEST(AsfTags, SubItemAttributesFindTheTrackThatHoldsAPosition)
{
    TempDir dir("asf-sub");
    const std::string path = MakeWma(dir, "m", 1.0, 2, 64);
    RewriteHeader(path, [](CAsfHeader& h) {
        CAsfAttributeList& a = h.Attributes();
        a.Set(CAsfAttributeList::MakeQword(u"CV/SubItemTrackEnd:000", 5000000));
        a.Set(CAsfAttributeList::MakeString(u"CV/SubItemTitle:000", u"First"));
        a.Set(CAsfAttributeList::MakeString(u"CV/SubItemAuthor:000", u"One"));
        a.Set(CAsfAttributeList::MakeString(u"CV/SubItemAlbumTitle:000", u"Album A"));
        a.Set(CAsfAttributeList::MakeQword(u"CV/SubItemTrackEnd:001", 9000000));
        a.Set(CAsfAttributeList::MakeString(u"CV/SubItemTitle:001", u"Second"));
        a.Set(CAsfAttributeList::MakeString(u"CV/SubItemAuthor:001", u"Two"));
    });
    ReaderObject reader;
    ASSERT_EQ(OpenReader(reader.get(), path), S_OK);
    struct Case {
        INT64 positionUs;
        HRESULT result;
        const char16_t* title;
        const char16_t* author;
        const char16_t* album;
    };
    const Case cases[] = {
        {0, S_OK, u"First", u"One", u"Album A"},
        {5000000, S_OK, u"First", u"One", u"Album A"}, // a track's end belongs to it
        {5000001, S_OK, u"Second", u"Two", u"untouched"},
        {9000000, S_OK, u"Second", u"Two", u"untouched"},
        {9000001, E_FAIL, u"untouched", u"untouched", u"untouched"},
        {-1, E_FAIL, u"untouched", u"untouched", u"untouched"},
    };
    for (const Case& c : cases) {
        CCVString title(u"untouched"), author(u"untouched"), album(u"untouched");
        EXPECT_EQ(reader->GetSubItemAttributes(c.positionUs, &title, &author, &album), c.result) << c.positionUs;
        EXPECT_EQ(std::u16string(title.View()), c.title) << c.positionUs;
        EXPECT_EQ(std::u16string(author.View()), c.author) << c.positionUs;
        EXPECT_EQ(std::u16string(album.View()), c.album) << c.positionUs;
    }
}

struct StepCase {
    const char* what;
    CAtomicFileWriter::Step step;
    int error;
};

// Each step of the rewrite failing in turn: Close says so, the file is as it was and no
// temporary file is left in the folder.
TEST(AsfTags, AFailedRewriteLeavesTheFileAsItWas)
{
    const StepCase steps[] = {
        {"temporary file create", CAtomicFileWriter::Step::Create, EACCES},
        {"write", CAtomicFileWriter::Step::Write, ENOSPC},
        {"flush", CAtomicFileWriter::Step::Sync, EIO},
        {"rename", CAtomicFileWriter::Step::Rename, EXDEV},
    };
    TempDir dir("asf-fail");
    const std::string path = MakeWma(dir, "f", 2.0, 2, 64, {"-metadata", "title=Keep"});
    const Bytes original = dectest::ReadBytes(path);
    const std::vector<std::string> files = FolderFiles(dir.File(""));
    for (const StepCase& c : steps) {
        ReaderObject editor;
        ASSERT_EQ(OpenEditor(editor.get(), path), S_OK);
        ASSERT_EQ(editor->SetTag(int(TAG_TITLE), u"Lost"), S_OK);
        editor->GetRewriter().InjectFault(c.step, c.error);
        EXPECT_EQ(editor->Close(), CAtomicFileWriter::HResultFromErrno(c.error)) << c.what;
        EXPECT_TRUE(dectest::ReadBytes(path) == original) << c.what;
        EXPECT_EQ(FolderFiles(dir.File("")), files) << c.what;
    }
}

std::vector<std::string> g_logged;

TEST(AsfTags, AFailedRewriteAtReleaseIsLogged)
{
    TempDir dir("asf-release");
    const std::string path = MakeWma(dir, "r", 1.0, 1, 64, {"-metadata", "title=Keep"});
    const Bytes original = dectest::ReadBytes(path);
    g_logged.clear();
    const AsfModule::LogSink previous = AsfModule::SetLogSink([](const char* line) { g_logged.push_back(line); });
    {
        ReaderObject editor;
        ASSERT_EQ(OpenEditor(editor.get(), path), S_OK);
        ASSERT_EQ(editor->SetTag(int(TAG_TITLE), u"Lost"), S_OK);
        editor->GetRewriter().InjectFault(CAtomicFileWriter::Step::Write, ENOSPC);
        editor.Release(); // no Close: the edits are written (and fail) as the object goes
    }
    AsfModule::SetLogSink(previous);
    ASSERT_EQ(g_logged.size(), 1u);
    EXPECT_NE(g_logged[0].find(path), std::string::npos);
    EXPECT_NE(g_logged[0].find("80070070"), std::string::npos); // disk full
    EXPECT_TRUE(dectest::ReadBytes(path) == original);

    // Without a failure the release writes the edits and logs nothing.
    {
        ReaderObject editor;
        ASSERT_EQ(OpenEditor(editor.get(), path), S_OK);
        ASSERT_EQ(editor->SetTag(int(TAG_TITLE), u"Written"), S_OK);
    }
    EXPECT_EQ(g_logged.size(), 1u);
    ReaderObject reader;
    ASSERT_EQ(OpenReader(reader.get(), path), S_OK);
    EXPECT_EQ(Tag(reader.get(), TAG_TITLE), u"Written");
}

} // namespace
