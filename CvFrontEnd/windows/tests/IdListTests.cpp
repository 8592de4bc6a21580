// Id lists on the clipboard and in drag data: the record's exact bytes, damaged records from
// other programs, lists sorted for display, desktop file lists, and the engine's clipboard
// mirrored to the desktop one (off-screen platform).
#include <gtest/gtest.h>

#include <QByteArray>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CFileList.h"
#include "CItemIdList.h"
#include "CItemIdList2.h"
#include "CTrackInfo.h"
#include "CTrackInfoContainer.h"
#include "Clipboard.h"
#include "ClipboardBridge.h"
#include "ClipboardFormatNames.h"
#include "FileListFormat.h"

namespace {

// Takes ints because a braced value such as 0xFF would not narrow to a signed char; the cast in
// the loop keeps the low eight bits, so 0xFF becomes the byte FF.
QByteArray Bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

// Low byte first: 0x10001 gives 01 00 01 00. The top byte needs no mask because v is unsigned, so
// the shift brings in zeros.
QByteArray Le32(uint32_t v)
{
    return Bytes({int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF), int(v >> 24)});
}

// Gives 1, 8, 15 and so on, so that neighbours differ and a shifted or swapped id shows up in a
// comparison. The largest count used here, 0x10001, ends at 458753, well inside a LONG.
std::vector<LONG> Sequence(size_t count)
{
    std::vector<LONG> ids(count);
    for (size_t i = 0; i < count; ++i)
        ids[i] = LONG(i * 7 + 1);
    return ids;
}

QStringList Paths(const CFileList& files)
{
    return files.Paths();
}

// Passes the length along, so the conversion does not depend on a terminating zero. An empty text
// compares equal to QString().
QString ToQ(const CCVString& s)
{
    return QString::fromUtf16(s.GetText(), s.GetLength());
}

} // namespace

TEST(IdListRecordTest, WritesCountAndIdsLittleEndianAndReadsThemBack)
{
    struct Case {
        const char* name;
        std::vector<LONG> ids;
        QByteArray header; // the bytes before the ids
    };
    // Up to 0xFFFE ids the count takes two bytes. From 0xFFFF on, those two bytes hold the marker
    // FF FF and a 32-bit count follows, so 0x10001 ids start with FF FF 01 00 01 00. Exactly
    // 0xFFFF ids already need the long form, since that value in the short field is the marker.
    const std::vector<Case> cases = {
        {"empty", {}, Bytes({0x00, 0x00})},
        {"one id", {1}, Bytes({0x01, 0x00})},
        {"negative and large ids, duplicates", {-1, 0x12345678, -1}, Bytes({0x03, 0x00})},
        {"last short count", Sequence(0xFFFE), Bytes({0xFE, 0xFF})},
        {"first extended count", Sequence(0xFFFF), Bytes({0xFF, 0xFF}) + Le32(0xFFFF)},
        {"extended count past 16 bits", Sequence(0x10001), Bytes({0xFF, 0xFF}) + Le32(0x10001)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray record;
        ASSERT_TRUE(CItemIdList2::EncodeRecord(c.ids, record));
        QByteArray expected = c.header;
        for (LONG id : c.ids)
            expected += Le32(uint32_t(id));
        // The size is checked first, and the bytes are compared inside EXPECT_TRUE, so a mismatch
        // prints no dump; the largest record here is 262154 bytes.
        ASSERT_EQ(record.size(), expected.size());
        EXPECT_TRUE(record == expected);

        // Starts with a leftover id so that decoding has to replace the contents: the empty record
        // must turn {42} into an empty list, not leave it or append to it.
        std::vector<LONG> read = {42};
        ASSERT_TRUE(CItemIdList2::DecodeRecord(record.constData(), size_t(record.size()), read));
        EXPECT_EQ(read, c.ids);
    }
}

TEST(IdListRecordTest, DamagedRecordsAreRefusedAndLeaveTheListAsItWas)
{
    struct Case {
        const char* name;
        QByteArray record;
    };
    // Header and ids must account for the exact length. A short count of 2 needs 10 bytes but has
    // 6; a count of 0 needs 2 but has 6. The long form with count 1 has a matching length and is
    // still refused, because counts below 0xFFFF must use the short form. Four times 0xFFFFFFFF
    // does not fit in 32 bits, so the size check must not wrap. The last record holds 0xFFFF ids
    // where 0x10000 are declared, four bytes too few.
    const std::vector<Case> cases = {
        {"no bytes", QByteArray()},
        {"one byte", Bytes({0x00})},
        {"count past the data", Bytes({0x02, 0x00}) + Le32(5)},
        {"odd length", Bytes({0x01, 0x00, 0x05, 0x00, 0x00})},
        {"bytes after the ids", Bytes({0x00, 0x00}) + Le32(5)},
        {"extended header cut short", Bytes({0xFF, 0xFF, 0x01})},
        {"extended form for a short count", Bytes({0xFF, 0xFF}) + Le32(1) + Le32(9)},
        {"extended count of four billion, no ids", Bytes({0xFF, 0xFF}) + Le32(0xFFFFFFFFu)},
        {"extended count one past the data",
         Bytes({0xFF, 0xFF}) + Le32(0x10000) + QByteArray(4 * 0xFFFF, '\x01')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The list is filled beforehand to show that a refused record changes nothing: the output
        // may be touched only once the whole record has proved valid.
        std::vector<LONG> ids = {7, 8};
        EXPECT_FALSE(CItemIdList2::DecodeRecord(c.record.constData(), size_t(c.record.size()), ids));
        EXPECT_EQ(ids, (std::vector<LONG>{7, 8}));

        CItemIdList2 list(kTrackIdsFormat);
        list.SetFromVector({7, 8});
        QMimeData data;
        data.setData(list.GetMimeType(), c.record);
        // Availability depends on the format name alone, so even a damaged or empty record counts
        // as available. Callers have to check the result of ReadFrom as well.
        EXPECT_TRUE(list.IsAvailable(&data));
        EXPECT_FALSE(list.ReadFrom(&data));
        EXPECT_EQ(list.GetIds(), (std::vector<LONG>{7, 8}));
    }
}

TEST(IdListTest, GetAtRefusesIndexesOutsideTheList)
{
    CItemIdList2 list(kCatalogItemIdsFormat);
    list.SetFromVector({10, 20});
    // A value that is not in the list, so the check after the three refusals shows that none of
    // them wrote to it. With two ids, index 2 is the first one past the end.
    LONG id = 99;
    EXPECT_EQ(list.GetAt(-1, &id), E_FAIL);
    EXPECT_EQ(list.GetAt(2, &id), E_FAIL);
    EXPECT_EQ(list.GetAt(0, nullptr), E_FAIL);
    EXPECT_EQ(id, 99);
    EXPECT_EQ(list.GetAt(1, &id), S_OK);
    EXPECT_EQ(id, 20);
    // Add appends without looking for duplicates, so 20 ends up in the list twice, while
    // SetFromVector below discards everything held before.
    EXPECT_EQ(list.Add(20), S_OK);
    EXPECT_EQ(list.GetIds(), (std::vector<LONG>{10, 20, 20}));
    list.SetFromVector({3});
    EXPECT_EQ(list.GetIds(), (std::vector<LONG>{3}));
}

TEST(IdListTest, ListsOfOneNameShareTheirFormatAndReadOnlyTheirOwn)
{
    CItemIdList2 a(kTrackIdsFormat);
    CItemIdList2 b(kTrackIdsFormat);
    CItemIdList2 other(kEditTrackIdsFormat);
    EXPECT_NE(a.GetFormat(), 0u);
    EXPECT_EQ(a.GetFormat(), b.GetFormat());
    EXPECT_NE(a.GetFormat(), other.GetFormat());
    EXPECT_EQ(a.GetMimeType(), QStringLiteral("Corvantide Track Ids"));

    a.SetFromVector({5, 6});
    QMimeData data;
    ASSERT_TRUE(a.WriteTo(&data));
    // The list is written under its own name and nothing else, with no plain text beside it, so a
    // program that does not know the name finds nothing to read.
    EXPECT_EQ(data.formats(), QStringList{QStringLiteral("Corvantide Track Ids")});
    other.SetFromVector({1});
    EXPECT_FALSE(other.IsAvailable(&data));
    EXPECT_FALSE(other.ReadFrom(&data));
    // A list asked to read another list's format keeps its own ids.
    EXPECT_EQ(other.GetIds(), std::vector<LONG>{1});
    ASSERT_TRUE(b.ReadFrom(&data));
    EXPECT_EQ(b.GetIds(), (std::vector<LONG>{5, 6}));
    EXPECT_FALSE(b.ReadFrom(nullptr));
}

TEST(IdListTest, EveryFormatTravelsUnderItsRegisteredName)
{
    // These texts are what another process matches on, so changing one breaks copy and paste with
    // any program that still uses the old text.
    const std::vector<std::pair<const WCHAR*, const char*>> names = {
        {kCatalogItemIdsFormat, "Corvantide Catalog Item Ids"},
        {kSoundEffectIdsFormat, "Corvantide Sound Effect Ids"},
        {kTrackIdsFormat, "Corvantide Track Ids"},
        {kTrackPresetIdsFormat, "Corvantide Track Preset Ids"},
        {kEditTrackIdsFormat, "Corvantide Edit Track Ids"},
        {kTrackObjectIdsFormat, "Corvantide Track Object Ids"},
        {kPluginCatIdsFormat, "Corvantide Plugin Cat Ids"},
    };
    for (const auto& [name, text] : names) {
        CItemIdList2 list(name);
        EXPECT_EQ(list.GetMimeType(), QString::fromLatin1(text));
        // Registering a name again returns the number it already has, so the list and the engine's
        // clipboard agree on the format.
        EXPECT_EQ(list.GetFormat(), CClipboard::RegisterFormat(name));
    }
}

TEST(IdListTest, CopiedListPastesWithTheSameIdsInOrderThroughTheDesktopClipboard)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    ASSERT_NE(clipboard, nullptr);
    // The clipboard is shared by all tests in this process; without clearing it, a list left by an
    // earlier test could make the two checks before the copy fail.
    clipboard->clear();

    CItemIdList2 copied(kCatalogItemIdsFormat);
    copied.SetFromVector({30, -4, 30, 0x7FFFFFFF});
    CItemIdList2 pasted(kCatalogItemIdsFormat);
    CItemIdList2 tracks(kTrackIdsFormat);
    EXPECT_FALSE(pasted.IsOnClipboard());
    EXPECT_FALSE(pasted.PasteFromClipboard());

    ASSERT_TRUE(copied.CopyToClipboard());
    EXPECT_TRUE(pasted.IsOnClipboard());
    EXPECT_FALSE(tracks.IsOnClipboard());
    // Holds another id first, so the comparison below shows that pasting replaces the list and
    // does not add to it.
    pasted.SetFromVector({1});
    ASSERT_TRUE(pasted.PasteFromClipboard());
    EXPECT_EQ(pasted.GetIds(), copied.GetIds());

    // A new copy replaces the whole content: the old format is no longer offered.
    tracks.SetFromVector({});
    // An empty list is still a valid copy: it puts a two-byte zero count on the clipboard and
    // displaces the catalog ids.
    ASSERT_TRUE(tracks.CopyToClipboard());
    EXPECT_FALSE(pasted.IsOnClipboard());
    EXPECT_EQ(clipboard->mimeData()->data(tracks.GetMimeType()), Bytes({0x00, 0x00}));
}

TEST(IdBstrListTest, SortOrdersByTextInCodeUnitsThenById)
{
    CIdBstrList list;
    list.Add(1, CCVString(u"b"));
    list.Add(3, CCVString(u"a"));
    list.Add(2, CCVString(u"a"));
    list.Add(9, CCVString(u"B"));
    list.Add(4, CCVString(u""));
    // Add keeps the engine's order.
    LONG id = 0;
    CCVString text;
    ASSERT_EQ(list.GetAt(0, &id, &text), S_OK);
    EXPECT_EQ(id, 1);

    // Code units put "B" (0x42) before "a" (0x61), whatever the locale, and the empty text comes
    // first. Ids 3 and 2 share the text "a", so the lower id goes first: 1, 3, 2, 9, 4 becomes 4,
    // 9, 2, 3, 1.
    list.Sort();
    const std::vector<std::pair<LONG, QString>> expected = {
        {4, QString()}, {9, QStringLiteral("B")}, {2, QStringLiteral("a")}, {3, QStringLiteral("a")}, {1, QStringLiteral("b")}};
    for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(list.GetAt(LONG(i), &id, &text), S_OK);
        EXPECT_EQ(id, expected[i].first) << i;
        EXPECT_EQ(ToQ(text), expected[i].second) << i;
    }
    // Past either end this list returns S_FALSE, where CItemIdList2 returns E_FAIL. S_FALSE passes
    // the SUCCEEDED test, so callers must compare with S_OK.
    EXPECT_EQ(list.GetAt(LONG(expected.size()), &id, &text), S_FALSE);
    EXPECT_EQ(list.GetAt(-1, &id, &text), S_FALSE);
}

TEST(FileListTest, UriListGivesLocalAbsolutePathsOnly)
{
    struct Case {
        const char* name;
        QByteArray uriList;
        QStringList paths;
    };
    // An entry is kept only if it is a file URL with an absolute path and a host that is empty or
    // localhost. Escapes are decoded first, which is why %00 counts as a NUL and drops the entry.
    // Rejected entries are skipped one by one and do not spoil the rest of the list.
    const std::vector<Case> cases = {
        {"remote URL and a local path",
         "http://example.com/song.mp3\r\nfile:///home/dj/song.mp3\r\n", {"/home/dj/song.mp3"}},
        {"order kept, comments and blank lines skipped",
         "# from a file manager\nfile:///b.wav\n\nfile:///a.wav\n", {"/b.wav", "/a.wav"}},
        {"escaped space and non-ASCII letters", "file:///m/My%20Song%20%C3%A9.flac",
         {QString::fromUtf8("/m/My Song \xC3\xA9.flac")}},
        {"localhost is this machine", "file://localhost/x.mp3", {"/x.mp3"}},
        {"another host is not", "file://server/share/x.mp3", {}},
        {"relative file URL", "file:x.mp3", {}},
        {"a NUL inside the path", "file:///a%00b.mp3", {}},
        {"not a URL", "/plain/path.mp3\n::::", {}},
        {"zero files", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFileList files;
        QMimeData data;
        data.setData(QString::fromLatin1(kUriListMimeType), c.uriList);
        EXPECT_TRUE(HasFileList(&data));
        // True means that a file list was present, not that it had usable paths: the cases that
        // expect no paths return true as well, so callers must check for an empty result.
        EXPECT_TRUE(GetFileList(&data, files));
        EXPECT_EQ(Paths(files), c.paths);
    }
}

TEST(FileListTest, DataWithoutAFileListReadsFalseAndAddsNothing)
{
    CFileList files;
    files.Add(CCVString(u"/kept.mp3"));
    QMimeData data;
    // The text looks like a file URL but is stored as plain text; the MIME type decides, not the
    // content.
    data.setText(QStringLiteral("file:///not-a-list.mp3"));
    EXPECT_FALSE(HasFileList(&data));
    EXPECT_FALSE(GetFileList(&data, files));
    EXPECT_FALSE(GetFileList(nullptr, files));
    // On failure the caller's list is not cleared, so the path added earlier is still there.
    EXPECT_EQ(Paths(files), QStringList{QStringLiteral("/kept.mp3")});
}

TEST(FileListTest, ClipboardFileListIsReadFromTheDesktopClipboard)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    ASSERT_NE(clipboard, nullptr);
    clipboard->clear();
    CFileList files;
    EXPECT_FALSE(ClipboardHasFileList());
    EXPECT_FALSE(GetClipboardFileList(files));

    // Allocated with new and not deleted here, because the clipboard takes ownership in
    // setMimeData.
    auto* data = new QMimeData;
    data->setData(QString::fromLatin1(kUriListMimeType), "file:///c/one.mp3\r\nftp://h/two.mp3\r\n");
    clipboard->setMimeData(data);
    EXPECT_TRUE(ClipboardHasFileList());
    ASSERT_TRUE(GetClipboardFileList(files));
    EXPECT_EQ(Paths(files), QStringList{QStringLiteral("/c/one.mp3")});
}

TEST(FileListTest, FilterStringsBecomeQtFilterLists)
{
    // The input alternates names and patterns separated by bars. Semicolons between patterns
    // become spaces and the pairs are joined with ";;". A name with no patterns after it yields no
    // entry.
    const std::vector<std::pair<QString, QString>> cases = {
        {"Music Files|*.mp3;*.wav;*.wma||", "Music Files (*.mp3 *.wav *.wma)"},
        {"Mixes|*.cvm|All Files|*.*||", "Mixes (*.cvm);;All Files (*.*)"},
        {"Name without patterns|", ""},
        {"", ""},
    };
    for (const auto& [filter, expected] : cases)
        EXPECT_EQ(MakeFilterString(filter), expected) << filter.toStdString();
}

TEST(ClipboardBridgeTest, EngineCopyReachesTheDesktopAndComesBackForPaste)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    ASSERT_NE(clipboard, nullptr);
    clipboard->clear();
    CClipboard::Empty();
    ClipboardBridge bridge;
    EXPECT_EQ(&ClipboardBridge::ForApplication(), &ClipboardBridge::ForApplication());

    // Nothing copied in the engine: the desktop keeps what it had.
    CItemIdList2 desktopList(kCatalogItemIdsFormat);
    desktopList.SetFromVector({4});
    ASSERT_TRUE(desktopList.CopyToClipboard());
    // With the engine's clipboard empty, the bridge reports false and leaves the desktop list
    // alone instead of replacing it with nothing.
    EXPECT_FALSE(bridge.AfterEngineCopy());
    EXPECT_TRUE(desktopList.IsOnClipboard());

    CTrackInfoContainer copied;
    for (LONG id : {11, 12}) {
        auto* track = new CTrackInfo;
        track->SetTrackId(id);
        track->SetFilePath(CCVString(u"/music/t\u00e9.mp3"));
        ASSERT_TRUE(copied.Add(track));
    }
    ASSERT_TRUE(copied.CopyToClipboard());
    ASSERT_TRUE(bridge.AfterEngineCopy());
    EXPECT_EQ(clipboard->mimeData()->formats(), QStringList{QStringLiteral("Corvantide TrackInfo Container")});
    EXPECT_FALSE(desktopList.IsOnClipboard());

    // The desktop did not change since: the engine's own copy stays as it is.
    CTrackInfoContainer pasted;
    // The bridge recognises the desktop content as its own mirror, so it brings nothing over and
    // the engine's copy remains available.
    EXPECT_EQ(bridge.BeforeEnginePaste(), 0);
    EXPECT_TRUE(pasted.IsOnClipboard());

    // Another instance (its own bridge, an engine store that never saw the copy) pastes.
    CClipboard::Empty();
    ClipboardBridge otherInstance;
    // This bridge did not publish the desktop content, so it brings it into the emptied engine
    // store. That must happen before PasteFromClipboard, which then finds the tracks.
    EXPECT_EQ(otherInstance.BeforeEnginePaste(), 1);
    ASSERT_TRUE(pasted.PasteFromClipboard());
    ASSERT_EQ(pasted.GetCount(), 2u);
    for (unsigned i = 0; i < 2; ++i) {
        CTrackInfo* a = nullptr;
        CTrackInfo* b = nullptr;
        copied.GetAt(i, &a);
        pasted.GetAt(i, &b);
        EXPECT_TRUE(CTrackInfo::IsEqual(a, b)) << i;
    }

    // The desktop now holds ids from another pane: the engine's stale tracks are gone.
    CItemIdList2 trackIds(kTrackIdsFormat);
    trackIds.SetFromVector({11});
    ASSERT_TRUE(trackIds.CopyToClipboard());
    // The first bridge sees that the desktop content is no longer what it published. Bringing in
    // the ids replaces everything in the engine's store, so the track container is no longer
    // offered.
    EXPECT_EQ(bridge.BeforeEnginePaste(), 1);
    EXPECT_FALSE(pasted.IsOnClipboard());
    std::vector<BYTE> bytes;
    ASSERT_TRUE(CClipboard::GetData(trackIds.GetFormat(), bytes));
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())),
              Bytes({0x01, 0x00}) + Le32(11));

    // A desktop clipboard of foreign data empties the engine's.
    clipboard->setText(QStringLiteral("plain text"));
    // Zero is also the result when the desktop is unchanged, but here the engine's store has been
    // emptied. The return value alone does not tell the two apart; ask the store which formats it
    // has.
    EXPECT_EQ(bridge.BeforeEnginePaste(), 0);
    EXPECT_FALSE(CClipboard::IsFormatAvailable(trackIds.GetFormat()));
}
