// The ASF header reader and writer on headers ffmpeg writes: fields and attributes as stored,
// an unedited header written back byte for byte, where values of each kind and size are
// placed, and damaged headers refused with their own code.
#include "AsfResults.h"
#include "AsfTestSupport.h"
#include "CAsfFileRewriter.h"
#include "MusicTagTables.h"

using namespace asftest;

namespace {

std::vector<std::string> Metadata()
{
    // The two tempo tags differ, 128 and 127, so a reader that mixed them up would be caught.
    return {"-metadata", "title=Song",      "-metadata", "artist=Artist", "-metadata", "album=Album",
            "-metadata", "genre=House",     "-metadata", "CV/BPM=128",    "-metadata", "WM/BeatsPerMinute=127",
            "-metadata", "publisher=Label", "-metadata", "track=7",       "-metadata", "copyright=Copy"};
}

std::u16string Text(const CAsfHeader& header, const char16_t* name, WORD stream = 0)
{
    const ASF_ATTRIBUTE* a = header.GetAttributes().Find(name, stream);
    return a ? CAsfAttributeList::StringText(a->value) : u"<none>";
}

TEST(AsfHeader, ReadsTheFieldsAndAttributesFfmpegWrites)
{
    TempDir dir("asf-header");
    const std::string path = MakeWma(dir, "h", 3.0, 2, 96, Metadata());
    const Bytes file = dectest::ReadBytes(path);
    HRESULT hr = E_FAIL;
    const CAsfHeader header = ReadHeader(path, &hr);
    ASSERT_EQ(hr, S_OK);
    // Bytes 16 to 23 of the file are the header object's own size, right after its 16-byte GUID.
    EXPECT_EQ(header.GetSize(), GetLE(file, 16, 8));

    // The file properties as the layout has them.
    const std::optional<RawObject> properties = FindObject(HeaderObjects(file), AsfGuid::kFilePropertiesObject);
    // An ASSERT, since the offsets below are taken from this object.
    ASSERT_TRUE(properties);
    const ASF_FILE_PROPERTIES& p = header.GetFileProperties();
    EXPECT_EQ(p.fileSize, file.size());
    // Offsets count from the object's start: a 24-byte head, file id (16), file size (8), creation
    // date (8) and packet count (8) put the play duration at 64. The send duration fills 72 to 79
    // and the preroll is at 80.
    EXPECT_EQ(p.playDuration, GetLE(file, properties->offset + 64, 8));
    EXPECT_EQ(p.preroll, GetLE(file, properties->offset + 80, 8));
    EXPECT_EQ(p.maxBitrate, GetLE(file, properties->offset + 100, 4));
    ULONGLONG duration = 0;
    ASSERT_TRUE(header.GetDuration(&duration));
    // Durations are in units of 100 ns and the preroll in milliseconds, 10000 units each. A play
    // duration of 61000000 with a preroll of 3100 leaves 30000000, which is 3 s.
    EXPECT_EQ(duration, p.playDuration - p.preroll * 10000);
    EXPECT_NEAR(double(duration) / 1e7, 3.0, 0.1);

    ASSERT_EQ(header.GetStreams().size(), 1u);
    const ASF_STREAM_INFO& stream = header.GetStreams()[0];
    EXPECT_EQ(stream.type, AsfGuid::kAudioMedia);
    EXPECT_EQ(stream.number, 1);
    EXPECT_EQ(stream.formatTag, 0x161); // WMA 2
    EXPECT_EQ(stream.channels, 2);
    EXPECT_EQ(stream.sampleRate, 44100u);
    EXPECT_GT(stream.blockAlign, 0);

    EXPECT_EQ(Text(header, u"Title"), u"Song");
    // Title belongs to the fixed fields of the content description, while a name such as CV/BPM
    // needs an object that stores names with its values.
    EXPECT_EQ(header.GetAttributes().Find(u"Title", 0)->home, AsfAttributeHome::ContentDescription);
    EXPECT_EQ(Text(header, u"Author"), u"Artist");
    EXPECT_EQ(Text(header, u"WM/AlbumTitle"), u"Album");
    EXPECT_EQ(Text(header, u"CV/BPM"), u"128");
    EXPECT_EQ(header.GetAttributes().Find(u"CV/BPM", 0)->home, AsfAttributeHome::ExtendedContent);
    EXPECT_EQ(Text(header, u"WM/BeatsPerMinute"), u"127");
    EXPECT_EQ(Text(header, u"WM/Publisher"), u"Label");
}

// A metadata or metadata library object assembled field by field as the format lays it out:
// record count, then per record language index (reserved in the metadata object), stream,
// name length, data type, data length, UTF-16 name with its terminator, data.
struct LayoutRecord {
    WORD language;
    WORD stream;
    std::u16string name;
    AsfDataType type;
    Bytes data;
};

Bytes LayoutObject(const GUID& id, const std::vector<LayoutRecord>& records)
{
    // 26 bytes: GUID (16), object size (8) and record count (2). The size is not known yet and is
    // filled in at the end.
    Bytes o(26);
    GuidToBytes(id, o.data());
    SetLE(o, 24, records.size(), 2);
    for (const LayoutRecord& r : records) {
        // Five fields of 2, 2, 2, 2 and 4 bytes; name and data follow.
        Bytes head(12);
        SetLE(head, 0, r.language, 2);
        SetLE(head, 2, r.stream, 2);
        // A length in bytes that includes the terminator: IsVBR gives (5 + 1) * 2 = 12.
        SetLE(head, 4, (r.name.size() + 1) * 2, 2);
        SetLE(head, 6, WORD(r.type), 2);
        SetLE(head, 8, r.data.size(), 4);
        o.insert(o.end(), head.begin(), head.end());
        for (char16_t c : r.name + u'\0') {
            o.push_back(BYTE(c));
            o.push_back(BYTE(c >> 8));
        }
        o.insert(o.end(), r.data.begin(), r.data.end());
    }
    // The size covers the 26-byte head too. A lone IsVBR record with 2 bytes of data makes 26 + 12
    // + 12 + 2 = 52.
    SetLE(o, 16, o.size(), 8);
    return o;
}

// Little-endian with a terminator: 126 becomes the 8 bytes 31 00 32 00 36 00 00 00.
Bytes Utf16Data(const std::u16string& text)
{
    Bytes b;
    for (char16_t c : text + u'\0') {
        b.push_back(BYTE(c));
        b.push_back(BYTE(c >> 8));
    }
    return b;
}

// Appends objects to the header extension of an ffmpeg file, fixing the sizes that hold them
// (extension object and its data, header object, file size).
Bytes WithExtensionObjects(Bytes file, const Bytes& objects)
{
    const std::optional<RawObject> extension = FindObject(HeaderObjects(file), AsfGuid::kHeaderExtensionObject);
    // ASSERT cannot be used in a function that returns a value, so the failure is recorded and the
    // file returned unchanged.
    EXPECT_TRUE(extension);
    if (!extension)
        return file;
    // Both offsets are taken before the insert and used after it. They stay right only for objects
    // that start before the inserted bytes, so the file properties must come ahead of that point.
    const std::optional<RawObject> properties = FindObject(HeaderObjects(file), AsfGuid::kFilePropertiesObject);
    // The extension's data runs to its end, so bytes put there become its last nested objects.
    file.insert(file.begin() + std::ptrdiff_t(extension->offset + extension->size), objects.begin(), objects.end());
    SetLE(file, extension->offset + 16, extension->size + objects.size(), 8);
    // The data size is at 42: the 24-byte head, a reserved GUID (16) and a reserved WORD (2) come
    // before it.
    SetLE(file, extension->offset + 42, GetLE(file, extension->offset + 42, 4) + objects.size(), 4);
    // Only the header's size grows. Its object count at offset 24 stays, because the new objects
    // are nested in the extension and not counted there.
    SetLE(file, 16, GetLE(file, 16, 8) + objects.size(), 8);
    // The file size field follows the 24-byte head and the 16-byte file id.
    SetLE(file, properties->offset + 40, file.size(), 8);
    return file;
}

// Metadata objects made by the layout (ffmpeg writes none): every record is read with its
// stream, language, type and value (a metadata BOOL is 2 bytes, 4 in the model), the reader
// serves them, and an edit of another tag keeps them value for value.
TEST(AsfHeader, ReadsMetadataObjectsBuiltByTheLayout)
{
    TempDir dir("asf-layout");
    const std::string source = MakeWma(dir, "m", 1.0, 2, 64, {"-metadata", "title=Short"});
    // 33000 characters, a surrogate pair and the terminator are 33003 units or 66006 bytes, more
    // than a 16-bit length can hold. The pair at the very end shows that nothing is cut off.
    const std::u16string longTitle = std::u16string(33000, u'x') + u"\U0001F3B5";
    // Holds a zero byte and FE FF, which would not survive being handled as text.
    const Bytes preset = {0x00, 0x01, 0xFE, 0xFF, 0x7F};
    const Bytes guid = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    Bytes objects = LayoutObject(AsfGuid::kMetadataObject,
                                 {{0, 1, u"IsVBR", AsfDataType::Bool, {1, 0}},
                                  {0, 0, u"CV/Gain", AsfDataType::Dword, {0x78, 0x56, 0x34, 0x12}},
                                  {0, 0, u"CV/BPM", AsfDataType::String, Utf16Data(u"126")}});
    const Bytes library = LayoutObject(AsfGuid::kMetadataLibraryObject,
                                       {{0, 0, u"Title", AsfDataType::String, Utf16Data(longTitle)},
                                        {0, 0, u"CV/Preset", AsfDataType::Binary, preset},
                                        {0, 1, u"CV/Id", AsfDataType::Guid, guid}});
    // The two objects stand back to back and go into the extension in one insert.
    objects.insert(objects.end(), library.begin(), library.end());
    const std::string path = dir.File("layout.wma");
    dectest::WriteBytes(path, WithExtensionObjects(dectest::ReadBytes(source), objects));

    struct Expected {
        const char16_t* name;
        WORD stream;
        AsfDataType type;
        Bytes value;
        AsfAttributeHome home;
    };
    const Expected expected[] = {
        {u"IsVBR", 1, AsfDataType::Bool, {1, 0, 0, 0}, AsfAttributeHome::Metadata},
        {u"CV/Gain", 0, AsfDataType::Dword, {0x78, 0x56, 0x34, 0x12}, AsfAttributeHome::Metadata},
        {u"CV/BPM", 0, AsfDataType::String, Utf16Data(u"126"), AsfAttributeHome::Metadata},
        {u"CV/Preset", 0, AsfDataType::Binary, preset, AsfAttributeHome::MetadataLibrary},
        {u"CV/Id", 1, AsfDataType::Guid, guid, AsfAttributeHome::MetadataLibrary},
    };
    // Run on the header as built and again after the edit. A failed ASSERT in here leaves only the
    // lambda, not the test.
    const auto check = [&](const CAsfHeader& header, const char* when) {
        for (const Expected& e : expected) {
            const ASF_ATTRIBUTE* a = header.GetAttributes().Find(e.name, e.stream);
            ASSERT_NE(a, nullptr) << when;
            EXPECT_EQ(a->type, e.type) << when;
            EXPECT_TRUE(a->value == e.value) << when;
            EXPECT_EQ(a->home, e.home) << when;
        }
    };
    HRESULT hr = E_FAIL;
    const CAsfHeader header = ReadHeader(path, &hr);
    ASSERT_EQ(hr, S_OK);
    check(header, "as built");
    // The library's title and the content description's short one are two records of one name.
    bool longTitleRead = false;
    // Walks all items because Find gives one attribute for a name, and here Title has two records.
    for (const ASF_ATTRIBUTE& a : header.GetAttributes().GetItems())
        longTitleRead |= a.name == u"Title" && a.home == AsfAttributeHome::MetadataLibrary &&
                         CAsfAttributeList::StringText(a.value) == longTitle;
    EXPECT_TRUE(longTitleRead);

    {
        // The reader lives in a block of its own, so it is gone before the editor opens the same
        // file.
        ReaderObject reader;
        ASSERT_EQ(OpenReader(reader.get(), path), S_OK);
        CCVString bpm;
        ASSERT_EQ(reader->GetTag(int(TAG_BPM), &bpm), S_OK);
        EXPECT_EQ(std::u16string(bpm.View()), u"126");
        // The first call passes no buffer and gets the size; the second passes that size along
        // with a buffer of as many bytes.
        DWORD size = 0;
        ASSERT_EQ(reader->GetAttribute(u"CV/Preset", nullptr, &size), S_OK);
        ASSERT_EQ(size, preset.size());
        Bytes got(size);
        ASSERT_EQ(reader->GetAttribute(u"CV/Preset", got.data(), &size), S_OK);
        EXPECT_TRUE(got == preset);
    }
    {
        ReaderObject editor;
        ASSERT_EQ(OpenEditor(editor.get(), path), S_OK);
        ASSERT_EQ(editor->SetTag(int(TAG_GENRE), u"Techno"), S_OK);
        ASSERT_EQ(editor->Close(), S_OK);
    }
    // Read again from the disk, so what is checked is what the editor wrote, not what it held in
    // memory.
    const CAsfHeader edited = ReadHeader(path, &hr);
    ASSERT_EQ(hr, S_OK);
    check(edited, "after an edit");
    EXPECT_EQ(Text(edited, u"WM/Genre"), u"Techno");
}

TEST(AsfHeader, AnUneditedHeaderIsWrittenBackByteForByte)
{
    TempDir dir("asf-same");
    const std::string path = MakeWma(dir, "s", 2.0, 1, 64, Metadata());
    const Bytes file = dectest::ReadBytes(path);
    // Nothing is set on the header between reading and Serialize. Any change of order, padding or
    // an unknown object's bytes would show in the comparison.
    const CAsfHeader header = ReadHeader(path);
    std::vector<BYTE> written;
    ASSERT_EQ(header.Serialize(&written), S_OK);
    EXPECT_TRUE(written == Bytes(file.begin(), file.begin() + std::ptrdiff_t(header.GetSize())));
}

struct PlacementCase {
    const char* what;
    ASF_ATTRIBUTE attribute;
    AsfAttributeHome home;
};

// Relabels a value without touching its bytes, so the caller must supply the size the type has in
// the model: 16 for a GUID, 4 for a BOOL.
ASF_ATTRIBUTE Sized(ASF_ATTRIBUTE a, AsfDataType type, WORD stream = 0)
{
    a.type = type;
    a.stream = stream;
    return a;
}

// Where a value goes by its name, type, stream and size, and that it reads back unchanged.
TEST(AsfHeader, ValuesArePlacedInTheFirstObjectThatHoldsThem)
{
    const std::u16string longest(32766, u'x'); // 65534 bytes with the terminator: a 16-bit length
    const std::u16string tooLong(32767, u'y'); // 65536 bytes: a 32-bit length only
    const Bytes small(5 * 1024, 0x5A);
    // 102400 bytes need a 32-bit length, while the 5120 of small fit in 16 bits.
    Bytes large(100 * 1024);
    // The low byte of i * 7 differs from one byte to the next (0, 7, 14 ... 252, 3), so a block
    // that was shifted by a few bytes or partly lost does not compare equal.
    for (size_t i = 0; i < large.size(); ++i)
        large[i] = BYTE(i * 7);
    const BYTE guid[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const BYTE yes[4] = {1, 0, 0, 0};
    // Without a stream, a short value goes to the content description if its name has a field
    // there, otherwise to the extended content. A stream number needs a metadata object. A value
    // of 65536 bytes or more, or a GUID, goes to the metadata library, with or without a stream.
    const PlacementCase cases[] = {
        {"short title", CAsfAttributeList::MakeString(u"Title", u"T"), AsfAttributeHome::ContentDescription},
        {"rating", CAsfAttributeList::MakeString(u"Rating", u"5"), AsfAttributeHome::ContentDescription},
        {"longest title", CAsfAttributeList::MakeString(u"Title", longest), AsfAttributeHome::ContentDescription},
        {"too long a title", CAsfAttributeList::MakeString(u"Title", tooLong), AsfAttributeHome::MetadataLibrary},
        {"genre", CAsfAttributeList::MakeString(u"WM/Genre", u"House"), AsfAttributeHome::ExtendedContent},
        {"longest genre", CAsfAttributeList::MakeString(u"WM/Genre", longest), AsfAttributeHome::ExtendedContent},
        {"too long a genre", CAsfAttributeList::MakeString(u"WM/Genre", tooLong), AsfAttributeHome::MetadataLibrary},
        {"title on a stream", CAsfAttributeList::MakeString(u"Title", u"S", 1), AsfAttributeHome::Metadata},
        {"5 KB binary", CAsfAttributeList::MakeBinary(u"Blob", small.data(), small.size()),
         AsfAttributeHome::ExtendedContent},
        {"100 KB binary", CAsfAttributeList::MakeBinary(u"Blob", large.data(), large.size()),
         AsfAttributeHome::MetadataLibrary},
        {"100 KB binary on a stream", CAsfAttributeList::MakeBinary(u"Blob", large.data(), large.size(), 1),
         AsfAttributeHome::MetadataLibrary},
        {"QWORD from 2^62", CAsfAttributeList::MakeQword(u"Big", (1ull << 62) + 12345),
         AsfAttributeHome::ExtendedContent},
        {"QWORD of all bits", CAsfAttributeList::MakeQword(u"Big", ~0ull), AsfAttributeHome::ExtendedContent},
        {"GUID", Sized(CAsfAttributeList::MakeBinary(u"Id", guid, 16), AsfDataType::Guid),
         AsfAttributeHome::MetadataLibrary},
        {"BOOL on a stream", Sized(CAsfAttributeList::MakeBinary(u"Flag", yes, 4), AsfDataType::Bool, 1),
         AsfAttributeHome::Metadata},
    };
    TempDir dir("asf-place");
    const std::string source = MakeWma(dir, "p", 1.0, 1, 64, Metadata());
    const Bytes original = dectest::ReadBytes(source);
    for (const PlacementCase& c : cases) {
        const std::string path = dir.File("case.wma");
        // Each case starts from the original bytes again, so no value set by an earlier case is
        // still there.
        dectest::WriteBytes(path, original);
        CAsfHeader header = ReadHeader(path);
        // The source already has a Title and a WM/Genre, so those cases replace a value, and the
        // over-long ones must also move it to another object.
        header.Attributes().Set(c.attribute);
        {
            // The block closes the source file before the result is read back by its path.
            CFile file;
            ASSERT_TRUE(file.Open(path.c_str(), CFile::modeRead));
            CAsfFileRewriter rewriter;
            ASSERT_EQ(rewriter.Rewrite(path, header, file, header.GetSize()), S_OK) << c.what;
        }
        HRESULT hr = E_FAIL;
        const CAsfHeader again = ReadHeader(path, &hr);
        ASSERT_EQ(hr, S_OK) << c.what;
        const ASF_ATTRIBUTE* read = again.GetAttributes().Find(c.attribute.name, c.attribute.stream);
        ASSERT_NE(read, nullptr) << c.what;
        EXPECT_EQ(read->home, c.home) << c.what;
        EXPECT_EQ(read->type, c.attribute.type) << c.what;
        EXPECT_TRUE(read->value == c.attribute.value) << c.what;
        // One value per name: nothing of the old one is left in another object.
        int copies = 0;
        // Name and stream together make the key: a Title on stream 1 is allowed beside the Title
        // of the whole file.
        for (const ASF_ATTRIBUTE& a : again.GetAttributes().GetItems())
            copies += a.name == c.attribute.name && a.stream == c.attribute.stream;
        EXPECT_EQ(copies, 1) << c.what;
        // The audio data is where the header ends, unchanged, and the file size is right.
        const Bytes rewritten = dectest::ReadBytes(path);
        EXPECT_EQ(again.GetFileProperties().fileSize, rewritten.size()) << c.what;
        const size_t oldSize = size_t(GetLE(original, 16, 8));
        // Each side is cut at its own header's end, since the new header may differ in size; all
        // that follows must be the same.
        EXPECT_TRUE(Bytes(rewritten.begin() + std::ptrdiff_t(again.GetSize()), rewritten.end()) ==
                    Bytes(original.begin() + std::ptrdiff_t(oldSize), original.end()))
            << c.what;
    }
}

TEST(AsfHeader, ANameTooLongForEveryObjectIsRefused)
{
    CAsfHeader header;
    TempDir dir("asf-name");
    const std::string path = MakeWma(dir, "n", 1.0, 1, 64);
    header = ReadHeader(path);
    // 32767 characters and the terminator are 65536 bytes. Name lengths are 16-bit fields even in
    // the metadata library, so a name, unlike a value, has no larger object to move to.
    header.Attributes().Set(CAsfAttributeList::MakeString(std::u16string(32767, u'n'), u"v"));
    std::vector<BYTE> out;
    EXPECT_EQ(header.Serialize(&out), ASF_E_TOO_LONG);
}

// damage is a plain function pointer, so the lambdas in the table can capture nothing and work
// from the file's bytes alone.
struct DamageCase {
    const char* what;
    HRESULT expected;
    void (*damage)(Bytes& file);
};

// The header object of that GUID in the file (the test's own walk of the layout).
RawObject Object(const Bytes& file, const GUID& id)
{
    const std::optional<RawObject> o = FindObject(HeaderObjects(file), id);
    // A missing object is reported here and replaced by a default one, so the damage function
    // still runs and the test goes on.
    EXPECT_TRUE(o);
    return o.value_or(RawObject{});
}

// The values aim at one rule each. A size of 29 is one below the header's fixed 30 bytes (16 + 8 +
// 4 + 2), and 23 is one below an object's 24-byte head. The length 0xFFFE is even, so it fails for
// running past the end and not for being odd.
const DamageCase kDamage[] = {
    {"not an ASF file", ASF_E_NOT_ASF, [](Bytes& f) { f[0] ^= 0xFF; }},
    {"header longer than the file", ASF_E_HEADER_SIZE, [](Bytes& f) { SetLE(f, 16, f.size() + 1, 8); }},
    {"header shorter than its fixed part", ASF_E_HEADER_SIZE, [](Bytes& f) { SetLE(f, 16, 29, 8); }},
    {"object past the header", ASF_E_OBJECT_SIZE,
     [](Bytes& f) {
         const RawObject o = Object(f, AsfGuid::kContentDescriptionObject);
         // The object gets the size of the whole header. As it starts after the header's fixed
         // part, it must then end beyond the header.
         SetLE(f, o.offset + 16, GetLE(f, 16, 8), 8);
     }},
    {"object below its head", ASF_E_OBJECT_SIZE,
     [](Bytes& f) { SetLE(f, Object(f, AsfGuid::kCodecListObject).offset + 16, 23, 8); }},
    {"more objects counted than held", ASF_E_OBJECT_COUNT, [](Bytes& f) { SetLE(f, 24, GetLE(f, 24, 4) + 1, 4); }},
    {"descriptor count past the end", ASF_E_RECORD_COUNT,
     [](Bytes& f) { SetLE(f, Object(f, AsfGuid::kExtendedContentDescriptionObject).offset + 24, 0xFFFF, 2); }},
    {"descriptor value past the end", ASF_E_RECORD_COUNT,
     [](Bytes& f) {
         // The first descriptor's value length (after its name).
         const size_t at = Object(f, AsfGuid::kExtendedContentDescriptionObject).offset + 26;
         // A descriptor is name length (2), name, type (2), value length (2) and value. With a
         // 12-byte name the value length is 2 + 12 + 2 = 16 bytes after the descriptor's start.
         const size_t nameLength = size_t(GetLE(f, at, 2));
         SetLE(f, at + 2 + nameLength + 2, 0xFFFF, 2);
     }},
    {"odd UTF-16 length", ASF_E_ODD_STRING,
     [](Bytes& f) {
         // The first of the five lengths, the title's; an even 10 becomes 11.
         const size_t at = Object(f, AsfGuid::kContentDescriptionObject).offset + 24;
         SetLE(f, at, GetLE(f, at, 2) + 1, 2);
     }},
    {"odd descriptor name length", ASF_E_ODD_STRING,
     [](Bytes& f) {
         const size_t at = Object(f, AsfGuid::kExtendedContentDescriptionObject).offset + 26;
         // One less instead of one more: the name still fits in its object, so the odd length is
         // what is wrong with it.
         SetLE(f, at, GetLE(f, at, 2) - 1, 2);
     }},
    {"content description lengths past the end", ASF_E_RECORD_COUNT,
     [](Bytes& f) { SetLE(f, Object(f, AsfGuid::kContentDescriptionObject).offset + 32, 0xFFFE, 2); }},
    {"header extension data past its end", ASF_E_OBJECT_SIZE,
     [](Bytes& f) { SetLE(f, Object(f, AsfGuid::kHeaderExtensionObject).offset + 42, 0xFFFFFF, 4); }},
    {"stream format past its object", ASF_E_RECORD_COUNT,
     [](Bytes& f) { SetLE(f, Object(f, AsfGuid::kStreamPropertiesObject).offset + 64, 0xFFFF, 4); }},
    {"no file properties", ASF_E_NO_FILE_PROPERTIES,
     [](Bytes& f) { f[Object(f, AsfGuid::kFilePropertiesObject).offset] ^= 0xFF; }},
    {"file properties cut short", ASF_E_OBJECT_SIZE,
     [](Bytes& f) {
         // Its size says 60 bytes; the 44 after them become a padding object's worth of junk.
         const RawObject o = Object(f, AsfGuid::kFilePropertiesObject);
         // 60 and 44 add up to the object's full 104 bytes, so the objects after it are still
         // found at their places.
         SetLE(f, o.offset + 16, 60, 8);
         GuidToBytes(AsfGuid::kPaddingObject, &f[o.offset + 60]);
         // The padding object starts at 60 and its size field 16 bytes later, at 76.
         SetLE(f, o.offset + 76, 44, 8);
     }},
};

// Each broken rule fails with its own code, through the header reader and through the
// reader's Open and the tag editor (under the sanitizers: nothing is read out of bounds).
TEST(AsfHeader, DamagedHeadersFailWithTheirOwnCode)
{
    TempDir dir("asf-damage");
    // The metadata is needed: several damage functions look for the content description and the
    // extended content objects.
    const std::string source = MakeWma(dir, "d", 1.0, 2, 64, Metadata());
    const Bytes original = dectest::ReadBytes(source);
    for (const DamageCase& c : kDamage) {
        Bytes file = original;
        c.damage(file);
        const std::string path = dir.File("damaged.wma");
        dectest::WriteBytes(path, file);
        // Starts as S_OK, which no case expects, so a result that was never written cannot pass.
        HRESULT hr = S_OK;
        const CAsfHeader header = ReadHeader(path, &hr);
        EXPECT_EQ(hr, c.expected) << c.what;
        // A failed read hands out no attributes, not even those read before the damaged spot.
        EXPECT_TRUE(header.GetAttributes().GetItems().empty()) << c.what;
        ReaderObject reader;
        EXPECT_EQ(OpenReader(reader.get(), path), c.expected) << c.what;
        // After a failed Open the reader can still be called: it reports no length, and Read fails
        // instead of giving samples.
        EXPECT_EQ(reader->HasLength(), S_FALSE) << c.what;
        BYTE pcm[16];
        EXPECT_EQ(reader->Read(pcm, 0, sizeof pcm), E_FAIL) << c.what;
        ReaderObject editor;
        EXPECT_EQ(OpenEditor(editor.get(), path), c.expected) << c.what;
    }
}

} // namespace
