// Track presets: the defaults of a new preset, the record form round trip (with a real "CVDM"
// blob), and damaged records and blobs, which must fail with their own code and leave the
// preset as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "TestCatItem.h"
#include "CRiffFile.h"
#include "CTrackInfo.h"
#include "CSmartPtr.h"
#include "CTrackPreset.h"
#include "CTrackTemplate.h"
#include "RiffTypes.h"

namespace {

using Bytes = std::vector<BYTE>;

// A blob as the library stores it: a RIFF form "CVDM" with a track's template list in it.
Bytes MakeTrackBlob()
{
    DWORD form = CTrackPreset::kFormType;
    CRiffFile riff;
    // EXPECT is used because gtest's ASSERT macros return without a value and do not compile in a
    // function that returns one.
    EXPECT_TRUE(riff.CreateInMemory(&form));
    CTrackTemplate templ;
    EXPECT_EQ(templ.SaveRiff(&riff), S_OK);
    // Climbs out of everything still open, so that the form is finished before its length is taken
    // and its bytes are copied.
    while (riff.Ascend()) {
    }
    Bytes out(static_cast<size_t>(riff.GetLength()));
    EXPECT_TRUE(riff.CopyTo(out.data(), UINT(out.size())));
    return out;
}

// Each field gets a value other than its default, so one that is dropped by the writer or the
// reader shows up as a difference in IsEqual.
CSmartPtr<CTrackPreset> MakeFullPreset()
{
    CSmartPtr<CTrackPreset> preset;
    preset.CreateNew();
    preset->SetPresetId(41);
    preset->SetGlobalId(GUID{0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}});
    preset->SetCatalogId(7);
    // The last character takes two UTF-16 units, which makes 16 units in all. The tests get the
    // length from the string itself when they work out offsets.
    preset->SetName(CCVString(u"Extended \u00E9dit \U0001F3B5"));
    preset->SetLastUpdated(INT64(1700000000));
    preset->SetData(MakeTrackBlob());
    // The 0 and 255 inside show that the bytes are carried by count, not ended at a zero.
    preset->SetSmallFingerprint(Bytes{1, 2, 3, 0, 255});
    preset->SetSyncRequired(1);
    return preset;
}

// Other tests compare against a default preset to prove that a failed read changed nothing, so
// they build on this state. The catalog id starts at -1 while the other numbers start at 0, and an
// empty blob is reported as S_FALSE, not as an error.
TEST(TrackPresetTest, NewPresetHasTheRowDefaults)
{
    CSmartPtr<CTrackPreset> preset;
    preset.CreateNew();
    ASSERT_TRUE(preset);
    EXPECT_EQ(preset->GetRefCount(), 1);
    EXPECT_EQ(preset->GetPresetId(), 0);
    EXPECT_EQ(preset->GetGlobalId(), GUID_NULL);
    EXPECT_EQ(preset->GetCatalogId(), -1);
    EXPECT_TRUE(preset->GetName().IsEmpty());
    EXPECT_EQ(preset->GetLastUpdated(), 0);
    EXPECT_TRUE(preset->GetData().empty());
    EXPECT_TRUE(preset->GetSmallFingerprint().empty());
    EXPECT_EQ(preset->GetSyncRequired(), 0);
    EXPECT_EQ(preset->CheckData(), S_FALSE);
}

TEST(TrackPresetTest, RecordRoundTripKeepsEveryField)
{
    const CSmartPtr<CTrackPreset> preset = MakeFullPreset();
    EXPECT_EQ(preset->CheckData(), S_OK);
    CSmartPtr<CTrackPreset> empty;
    empty.CreateNew();

    Bytes record;
    ASSERT_EQ(preset->WriteRecord(&record), S_OK);
    // WriteRecord appends to the vector and does not replace what is there, which lets records be
    // stored in a row.
    ASSERT_EQ(empty->WriteRecord(&record), S_OK); // two records back to back
    size_t firstSize = 0;
    CTrackPreset back;
    // The reader is given both records but must stop at the end of the first and report its size,
    // which is the start of the second.
    ASSERT_EQ(back.ReadRecord(record.data(), record.size(), &firstSize), S_OK);
    EXPECT_TRUE(CTrackPreset::IsEqual(back, *preset));
    EXPECT_EQ(back.GetPresetId(), 41); // a preset read from a row carries the row's id
    EXPECT_EQ(back.CheckData(), S_OK);

    size_t secondSize = 0;
    // The same object is used again while it still holds the full preset. Matching the empty one
    // afterwards proves that empty fields overwrite old contents too.
    ASSERT_EQ(back.ReadRecord(record.data() + firstSize, record.size() - firstSize, &secondSize), S_OK);
    EXPECT_EQ(firstSize + secondSize, record.size());
    EXPECT_TRUE(CTrackPreset::IsEqual(back, *empty));

    // The record of a newer version may carry more fields: they are skipped by its size.
    Bytes newer;
    ASSERT_EQ(preset->WriteRecord(&newer), S_OK);
    newer.insert(newer.end(), {0xAA, 0xBB, 0xCC});
    // The first four bytes hold the record size, low byte first, and it has to count the three
    // added bytes. Without this change the reader would take them for the start of another record.
    const DWORD size = DWORD(newer.size());
    for (int i = 0; i < 4; ++i)
        newer[size_t(i)] = BYTE(size >> (8 * i));
    // The version word starts at offset 4; setting its low byte makes it 2.
    newer[4] = 2;
    size_t used = 0;
    ASSERT_EQ(back.ReadRecord(newer.data(), newer.size(), &used), S_OK);
    // The reported size includes the three unknown bytes, so a caller stepping through records
    // lands on the next one.
    EXPECT_EQ(used, newer.size());
    EXPECT_TRUE(CTrackPreset::IsEqual(back, *preset));
}

TEST(TrackPresetTest, WriteRecordRefusesWhatTheColumnsCannotHold)
{
    struct Case {
        const char* id;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*change)(CTrackPreset&);
    };
    // Each case is one past its limit: 256 units against the 255 a name may have, and one byte
    // over the two size constants.
    const Case cases[] = {
        {"name", [](CTrackPreset& p) { p.SetName(CCVString(std::u16string_view(std::u16string(256, u'n')))); }},
        {"data", [](CTrackPreset& p) { p.SetData(Bytes(CTrackPreset::kMaxDataBytes + 1)); }},
        {"fingerprint", [](CTrackPreset& p) { p.SetSmallFingerprint(Bytes(CTrackPreset::kMaxFingerprintBytes + 1)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        CTrackPreset preset;
        c.change(preset);
        // The vector starts with two bytes in it, so the check after the call shows that a refused
        // write appends nothing and keeps what was there.
        Bytes out{1, 2};
        EXPECT_EQ(preset.WriteRecord(&out), CTrackPreset::kHrTooLarge);
        EXPECT_EQ(out, (Bytes{1, 2}));
    }
    EXPECT_EQ(CTrackPreset().WriteRecord(nullptr), E_POINTER);
}

// Tries each length from 0 to one byte short of the record. With fewer than four bytes not even
// the size can be read; from there on the size field still names the full length, so the reader
// can tell that bytes are absent. The preset starts with id 5, so both a taken-over id and a reset
// to the defaults would be noticed.
TEST(TrackPresetTest, EveryCutRecordFailsAndLeavesThePresetAlone)
{
    Bytes record;
    ASSERT_EQ(MakeFullPreset()->WriteRecord(&record), S_OK);
    for (size_t cut = 0; cut < record.size(); ++cut) {
        CTrackPreset preset;
        preset.SetPresetId(5);
        EXPECT_EQ(preset.ReadRecord(record.data(), cut), CTrackPreset::kHrTruncated) << cut;
        EXPECT_TRUE(CTrackPreset::IsEqual(preset, [] {
            CTrackPreset p;
            p.SetPresetId(5);
            return p;
        }())) << cut;
    }
    // A null pointer with a length above zero gets E_POINTER and not the code for a cut record.
    EXPECT_EQ(CTrackPreset().ReadRecord(nullptr, 10), E_POINTER);
}

// Offsets of the counts in a record of the full preset (name of 14 units, blob, 5-byte
// fingerprint).
constexpr size_t kNameCountOffset = 4 + 2 + 4 + 16 + 4;

// Overwrites four bytes in place, low byte first; the caller must keep offset + 3 inside the
// vector.
void PutLe32(Bytes& bytes, size_t offset, DWORD value)
{
    for (int i = 0; i < 4; ++i)
        bytes[offset + size_t(i)] = BYTE(value >> (8 * i));
}

TEST(TrackPresetTest, DamagedRecordsFailWithTheirCode)
{
    Bytes good;
    const CSmartPtr<CTrackPreset> full = MakeFullPreset();
    ASSERT_EQ(full->WriteRecord(&good), S_OK);
    const size_t nameUnits = size_t(full->GetName().GetLength());
    // Each offset steps over a 4-byte count and the contents it describes. The name count sits at
    // 30; 16 units then put the data count at 30 + 4 + 32 + 8 = 74, where the 8 is a fixed field
    // between them. The fingerprint count follows the blob in the same way. A change in the record
    // layout has to be carried over here.
    const size_t dataCountOffset = kNameCountOffset + 4 + nameUnits * 2 + 8;
    const size_t fingerprintCountOffset = dataCountOffset + 4 + full->GetData().size();

    struct Case {
        const char* id;
        size_t offset;
        DWORD value;
        HRESULT expected;
    };
    // Two codes are kept apart: a count above the column limit is too large, while one within the
    // limit that runs past the record is truncated. The limit is tested first, since 0xFFFFFFFF
    // breaks both rules and must give the first code. 255 is still allowed for a name, so there it
    // is the record that ends too early.
    const Case cases[] = {
        {"record size past the bytes", 0, DWORD(good.size() + 1), CTrackPreset::kHrTruncated},
        {"record size below the fixed fields", 0, 20, CTrackPreset::kHrTruncated},
        {"record size cuts the fingerprint", 0, DWORD(good.size() - 6), CTrackPreset::kHrTruncated},
        {"name count beyond the column", kNameCountOffset, 256, CTrackPreset::kHrTooLarge},
        {"name count huge", kNameCountOffset, 0xFFFFFFFFu, CTrackPreset::kHrTooLarge},
        {"name count past the record", kNameCountOffset, 255, CTrackPreset::kHrTruncated},
        {"data size beyond the column", dataCountOffset, 0x10000, CTrackPreset::kHrTooLarge},
        {"data size past the record", dataCountOffset, 60000, CTrackPreset::kHrTruncated},
        {"fingerprint size beyond the column", fingerprintCountOffset, 5001, CTrackPreset::kHrTooLarge},
        {"fingerprint size past the record", fingerprintCountOffset, 4000, CTrackPreset::kHrTruncated},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // Starts from the intact record each time, so every case carries exactly one damaged
        // field.
        Bytes bad = good;
        PutLe32(bad, c.offset, c.value);
        CTrackPreset preset;
        EXPECT_EQ(preset.ReadRecord(bad.data(), bad.size()), c.expected);
        EXPECT_TRUE(CTrackPreset::IsEqual(preset, CTrackPreset()));
    }
    Bytes version0 = good;
    // Size and contents stay intact, so the version alone must cause the refusal.
    version0[4] = 0;
    version0[5] = 0;
    CTrackPreset preset;
    EXPECT_EQ(preset.ReadRecord(version0.data(), version0.size()), CTrackPreset::kHrBadVersion);
}

TEST(TrackPresetTest, CheckDataTellsDamagedBlobs)
{
    const Bytes good = MakeTrackBlob();
    struct Case {
        const char* id;
        Bytes blob;
        HRESULT expected;
    };
    Bytes notRiff = good;
    // One changed letter in the leading "RIFF" is enough for the blob to be refused.
    notRiff[0] = 'X';
    Bytes otherForm = good;
    // The form type sits at offset 8, after the four letters "RIFF" and the 4-byte size.
    std::memcpy(otherForm.data() + 8, "CVXP", 4);
    Bytes sizePastEnd = good;
    // A RIFF size counts the bytes after the first eight, so the intact value is the length minus
    // 8. The full length therefore claims eight bytes too many.
    PutLe32(sizePastEnd, 4, DWORD(good.size()));
    // The header takes 12 bytes, so 11 is the longest blob that is too short for one. The
    // oversized blob is all zeros and would also fail as not being RIFF; expecting the size code
    // fixes that the limit is checked first.
    const Case cases[] = {
        {"good", good, S_OK},
        {"empty", {}, S_FALSE},
        {"shorter than a header", Bytes(good.begin(), good.begin() + 11), CTrackPreset::kHrTruncated},
        {"not RIFF", notRiff, CTrackPreset::kHrBadBlob},
        {"another form", otherForm, CTrackPreset::kHrBadBlob},
        {"form size past the blob", sizePastEnd, CTrackPreset::kHrTruncated},
        {"cut in the middle", Bytes(good.begin(), good.begin() + Bytes::difference_type(good.size() / 2)),
         CTrackPreset::kHrTruncated},
        {"larger than the column", Bytes(CTrackPreset::kMaxDataBytes + 1), CTrackPreset::kHrTooLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        CTrackPreset preset;
        preset.SetData(c.blob);
        EXPECT_EQ(preset.CheckData(), c.expected);
        // The check only reports: a damaged blob stays in the preset byte for byte, even one over
        // the limit, which SetData takes without complaint.
        EXPECT_EQ(preset.GetData(), c.blob);
    }
}

// A playable primary track of a 10 s file: one segment over the file, default anchors.
CTrackInfo* NewPlayableTrack()
{
    CTestCatItem* item = new CTestCatItem(CCVString(u"C:\\Music\\\u00e9t\u00e9.mp3"));
    item->SetCatalogId(12);
    // 441000 samples at 44100 per second give the 10 seconds.
    item->SetFormat(441000, 44100);
    item->SetBpm(124.0f);
    CTrackInfo* track = new CTrackInfo;
    EXPECT_EQ(track->InitFromCatalogItem(item), S_OK);
    // Drops the reference held here once the track has been set up from the item. The track itself
    // goes back with one reference that the caller must release.
    item->Release();
    track->SetTransitionInName(CCVString(u"Fade in"));
    track->SetTransitionOutName(CCVString(u"Cut"));
    return track;
}

// Tracks are reference counted, so the smart pointer has to give back its reference with Release
// instead of deleting the object.
struct TrackRelease {
    void operator()(CTrackInfo* t) const { t->Release(); }
};
using TrackPtr = std::unique_ptr<CTrackInfo, TrackRelease>;

TEST(TrackPresetTest, TrackRoundTripThroughTheBlob)
{
    const TrackPtr track(NewPlayableTrack());
    // Checked first because ReadTrack refuses a track that cannot be played; the rest of the test
    // would then fail for a reason unrelated to the blob.
    ASSERT_TRUE(track->IsPlayable());
    CTrackPreset preset;
    ASSERT_EQ(preset.WriteTrack(track.get()), S_OK);
    EXPECT_EQ(preset.CheckData(), S_OK);
    EXPECT_EQ(std::memcmp(preset.GetData().data() + 8, "CVDM", 4), 0);

    const TrackPtr back(new CTrackInfo);
    ASSERT_EQ(preset.ReadTrack(back.get()), S_OK);
    EXPECT_TRUE(back->IsPlayable());
    EXPECT_EQ(back->GetFilePath().View(), track->GetFilePath().View());
    EXPECT_FLOAT_EQ(back->GetTempo(), track->GetTempo());
    EXPECT_EQ(back->CountSegments(), track->CountSegments());
    EXPECT_EQ(back->GetFirstIntroAnchor(), track->GetFirstIntroAnchor());
    EXPECT_EQ(back->GetLastOutroAnchor(), track->GetLastOutroAnchor());
    CCVString name;
    EXPECT_TRUE(back->GetTransitionOutName(&name));
    EXPECT_EQ(name.View(), u"Cut");

    // The blob also survives the record form.
    Bytes record;
    // Takes the blob through a second preset, to show that a track can be restored from a stored
    // record alone.
    ASSERT_EQ(preset.WriteRecord(&record), S_OK);
    CTrackPreset copy;
    ASSERT_EQ(copy.ReadRecord(record.data(), record.size()), S_OK);
    const TrackPtr again(new CTrackInfo);
    ASSERT_EQ(copy.ReadTrack(again.get()), S_OK);
    EXPECT_EQ(again->GetFilePath().View(), track->GetFilePath().View());

    EXPECT_EQ(preset.WriteTrack(nullptr), E_POINTER);
    EXPECT_EQ(preset.ReadTrack(nullptr), E_POINTER);
    // A preset without a blob has no track to give and answers S_FALSE, which SUCCEEDED would
    // accept. Callers have to compare with S_OK to know that a track was read.
    EXPECT_EQ(CTrackPreset().ReadTrack(back.get()), S_FALSE);
}

TEST(TrackPresetTest, DamagedBlobsLeaveTheTrackAlone)
{
    const TrackPtr track(NewPlayableTrack());
    CTrackPreset preset;
    ASSERT_EQ(preset.WriteTrack(track.get()), S_OK);
    const Bytes good = preset.GetData();

    // The baseline has a file path of its own, so a target that was cleared or partly filled by a
    // failed read no longer equals it.
    const TrackPtr before(new CTrackInfo);
    before->SetFilePath(CCVString(u"/untouched.wav"));
    // Every cut fails cleanly.
    for (size_t cut = 0; cut < good.size(); cut += 3) {
        CTrackPreset damaged;
        damaged.SetData(Bytes(good.begin(), good.begin() + Bytes::difference_type(cut)));
        const TrackPtr target(new CTrackInfo);
        ASSERT_EQ(target->CopyFrom(before.get()), S_OK);
        const HRESULT hr = damaged.ReadTrack(target.get());
        EXPECT_TRUE(FAILED(hr) || (cut == 0 && hr == S_FALSE)) << cut;
        EXPECT_TRUE(CTrackInfo::IsEqual(target.get(), before.get())) << cut;
    }
    // Every byte overwritten in turn: whatever reads must be playable, a failure changes
    // nothing.
    for (size_t at = 12; at < good.size(); ++at) {
        for (const BYTE value : {BYTE(0x00), BYTE(0xFF)}) {
            Bytes bad = good;
            bad[at] = value;
            CTrackPreset damaged;
            damaged.SetData(bad);
            const TrackPtr target(new CTrackInfo);
            ASSERT_EQ(target->CopyFrom(before.get()), S_OK);
            const HRESULT hr = damaged.ReadTrack(target.get());
            if (SUCCEEDED(hr))
                EXPECT_TRUE(target->IsPlayable()) << at;
            else
                EXPECT_TRUE(CTrackInfo::IsEqual(target.get(), before.get())) << at;
        }
    }
    // A track that cannot be played is refused.
    const TrackPtr empty(new CTrackInfo);
    // Writing does not ask whether the track is playable and replaces the good blob in the preset.
    // The refusal comes only on reading, with a code of its own.
    ASSERT_EQ(preset.WriteTrack(empty.get()), S_OK);
    const TrackPtr target(new CTrackInfo);
    EXPECT_EQ(preset.ReadTrack(target.get()), CTrackPreset::kHrNotPlayable);
}

} // namespace
