// Track list container and the engine clipboard: membership and lookup edge cases, whole-list
// copies, and tracks carried over the clipboard.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "Archive.h"
#include "CTrackInfo.h"
#include "CTrackInfoContainer.h"
#include "Clipboard.h"
#include "TrackObjTestUtil.h"

using namespace trackobjtest;

namespace {

// A track with a few fields and objects of its own (count 1).
CTrackInfo* NewTrack(LONG id, bool primary)
{
    // The new track's single reference goes to the caller. Fill hands it on to Add and never
    // releases it; a track that no list takes has to be released by the test.
    CTrackInfo* t = new CTrackInfo;
    t->SetTrackId(id);
    t->SetPrimary(primary ? TRUE : FALSE);
    t->SetFilePath(CCVString(u"/music/track.mp3"));
    t->SetAuxValue(id * 10);
    // The id is worked into the times, so tracks with different ids also differ in their objects:
    // id 3 gives a segment from 3000 to 5000003.
    Add(*t->GetCurrentObjects(), NewSegment(1000 * id, 5000000 + id, 0));
    Add(*t->GetCurrentObjects(), NewMarker(2000, MARKER_KIND_INTRO));
    return t;
}

// Adds to what the list already holds. A failing ASSERT_TRUE leaves only this helper, so the
// calling test would run on with a shorter list.
void Fill(CTrackInfoContainer& list, const std::vector<std::pair<LONG, bool>>& tracks)
{
    for (const auto& [id, primary] : tracks)
        ASSERT_TRUE(list.Add(NewTrack(id, primary)));
}

std::vector<LONG> Ids(const CTrackInfoContainer& list)
{
    std::vector<LONG> ids;
    for (unsigned i = 0; i < list.GetCount(); ++i) {
        LONG id = 0;
        // This has to be an EXPECT: the ASSERT macros return without a value, which a function
        // returning a vector does not allow.
        EXPECT_TRUE(list.GetTrackIdAt(i, &id));
        ids.push_back(id);
    }
    return ids;
}

CTrackInfo* Track(const CTrackInfoContainer& list, unsigned i)
{
    CTrackInfo* t = nullptr;
    list.GetAt(i, &t);
    return t;
}

TEST(TrackInfoContainerTest, MembershipAndLookup)
{
    CTrackInfoContainer list;
    // Id 1 appears twice, at indexes 0 and 2, and the tracks at 1 and 4 are not primary. The
    // lookups below therefore have a duplicate id and gaps to step over.
    Fill(list, {{1, true}, {2, false}, {1, true}, {3, true}, {4, false}});

    EXPECT_EQ(list.GetPrimaryBefore(0), nullptr);
    EXPECT_EQ(list.GetPrimaryBefore(int(list.GetCount())), nullptr);
    EXPECT_EQ(list.GetPrimaryBefore(2), Track(list, 0));
    EXPECT_EQ(list.GetLastPrimaryIndex(), 3);
    EXPECT_EQ(list.GetNext(Track(list, 4)), nullptr);
    EXPECT_EQ(list.GetPrevious(Track(list, 0)), nullptr);
    EXPECT_EQ(list.GetNext(Track(list, 1)), Track(list, 2));
    EXPECT_EQ(list.GetNextPrimary(Track(list, 0)), Track(list, 2));
    EXPECT_EQ(list.GetPreviousPrimary(Track(list, 3)), Track(list, 2));
    EXPECT_EQ(list.GetNextPrimary(Track(list, 3)), nullptr);

    {
        // It was never added, so it has no neighbours to find even though it is primary. No list
        // owns it, hence the Release below.
        CTrackInfo* outsider = NewTrack(9, true);
        EXPECT_EQ(list.GetNext(outsider), nullptr);
        EXPECT_EQ(list.GetPreviousPrimary(outsider), nullptr);
        outsider->Release();
    }
    int index = -1;
    EXPECT_TRUE(list.FindIndexById(3, &index));
    EXPECT_EQ(index, 3);
    EXPECT_FALSE(list.ContainsId(7));
    LONG id = 0;
    EXPECT_FALSE(list.GetTrackIdAt(5, &id));

    // Both tracks with id 1 go, not just the first. RemoveOverlayTracks then takes 2 and 4, the
    // ones made with primary false.
    list.RemoveById(1);
    EXPECT_EQ(Ids(list), (std::vector<LONG>{2, 3, 4}));
    list.RemoveOverlayTracks();
    EXPECT_EQ(Ids(list), (std::vector<LONG>{3}));
    list.RemoveAt(5); // past the end: nothing
    EXPECT_EQ(list.GetCount(), 1u);

    CTrackInfo* shared = Track(list, 0);
    CTrackInfoContainer other;
    ASSERT_TRUE(other.Append(shared));
    list.ReleaseAll();
    EXPECT_EQ(Track(other, 0), shared); // still alive through other's reference
    other.ClearTrackIds();
    EXPECT_EQ(shared->GetTrackIdValue(), -1);
}

TEST(TrackInfoContainerTest, CopyFromOverwritesInPlace)
{
    CTrackInfoContainer target;
    Fill(target, {{1, true}, {2, true}, {3, false}});
    CTrackInfoContainer source;
    Fill(source, {{7, false}});
    // Three tracks become one: the first object is reused and takes on the contents of the track
    // with id 7. A pointer to it therefore stays valid across the copy.
    CTrackInfo* kept = Track(target, 0);
    ASSERT_EQ(target.CopyFrom(source), S_OK);
    ASSERT_EQ(target.GetCount(), 1u);
    EXPECT_EQ(Track(target, 0), kept);
    EXPECT_TRUE(CTrackInfo::IsEqual(kept, Track(source, 0)));

    // Source and target are the same list, which grows during the call. Only the one track present
    // at the start may be copied, giving two.
    ASSERT_EQ(target.AppendCopiesOf(target), S_OK);
    ASSERT_EQ(target.GetCount(), 2u);
    EXPECT_NE(Track(target, 1), kept);
    EXPECT_TRUE(CTrackInfo::IsEqual(Track(target, 1), kept));
}

TEST(TrackInfoContainerTest, ShiftObjectsToZero)
{
    CTrackInfoContainer list;
    Fill(list, {{4, true}});
    // The marker at 2000 lies before the segment at 4000, so the marker decides the earliest start
    // and has to land on 0.
    list.ShiftObjectsToZero();
    EXPECT_EQ(Track(list, 0)->GetCurrentObjects()->GetEarliestStart(), 0);
}

TEST(TrackInfoContainerTest, ClipboardCopyAndPasteGiveEqualTracks)
{
    struct Case {
        const char* name;
        bool objectsFormat;
    };
    for (const Case& c : {Case{"whole tracks", false}, Case{"with track objects", true}}) {
        SCOPED_TRACE(c.name);
        // The clipboard is shared by both cases and by other tests, so leftovers would make the
        // IsOnClipboard check below fail.
        CClipboard::Empty();
        CTrackInfoContainer copied;
        Fill(copied, {{1, true}, {2, false}, {3, true}});
        if (c.objectsFormat)
            EXPECT_EQ(copied.UseTrackObjectsFormat(),
                      CClipboard::RegisterFormat(kTrackInfoContainerObjectsFormatName));
        CTrackInfoContainer target;
        if (c.objectsFormat)
            target.UseTrackObjectsFormat();
        EXPECT_FALSE(target.IsOnClipboard());
        EXPECT_FALSE(target.PasteFromClipboard());
        ASSERT_TRUE(copied.CopyToClipboard());
        EXPECT_TRUE(target.IsOnClipboard());
        // The other format is not offered.
        CTrackInfoContainer plain;
        if (!c.objectsFormat)
            plain.UseTrackObjectsFormat();
        EXPECT_FALSE(plain.IsOnClipboard());

        Fill(target, {{9, true}}); // replaced by the paste
        ASSERT_TRUE(target.PasteFromClipboard());
        ASSERT_EQ(target.GetCount(), copied.GetCount());
        for (unsigned i = 0; i < copied.GetCount(); ++i)
            EXPECT_TRUE(CTrackInfo::IsEqual(Track(copied, i), Track(target, i))) << i;
    }
}

TEST(TrackInfoContainerTest, DamagedClipboardDataChangesNothing)
{
    CTrackInfoContainer good;
    Fill(good, {{1, true}, {2, true}});
    std::vector<BYTE> bytes;
    ASSERT_TRUE(good.SaveToBytes(bytes));

    std::vector<std::vector<BYTE>> inputs;
    inputs.push_back({});
    inputs.push_back({0xFF, 0xFF, 0xFF, 0x7F}); // a count far beyond the data
    // Prefixes of 1, 6, 11 and so on bytes. The full length is left out because it would load.
    for (size_t n = 1; n < bytes.size(); n += 5)
        inputs.emplace_back(bytes.begin(), bytes.begin() + std::ptrdiff_t(n));
    std::vector<BYTE> otherVersion = bytes;
    otherVersion[4] ^= 0x40; // the first record's version word
    inputs.push_back(otherVersion);

    for (const auto& in : inputs) {
        CTrackInfoContainer list;
        // The list starts with a track that is not in the data, so a load that cleared or added
        // anything before failing would show in the ids.
        Fill(list, {{5, true}});
        EXPECT_FALSE(list.LoadFromBytes(in.data(), in.size())) << in.size();
        ASSERT_EQ(Ids(list), (std::vector<LONG>{5}));
    }
}

TEST(ClipboardTest, FormatsAndData)
{
    const UINT a = CClipboard::RegisterFormat(u"Corvantide Track Ids");
    const UINT b = CClipboard::RegisterFormat(u"Corvantide Catalog Item Ids");
    EXPECT_GE(a, CClipboard::kFirstRegisteredFormat);
    EXPECT_NE(a, b);
    EXPECT_EQ(CClipboard::RegisterFormat(u"Corvantide Track Ids"), a);
    EXPECT_EQ(CClipboard::RegisterFormat(u""), 0u);
    EXPECT_EQ(CClipboard::RegisterFormat(nullptr), 0u);

    CClipboard::Empty();
    const BYTE data[3] = {1, 2, 3};
    EXPECT_FALSE(CClipboard::SetData(0x7FFF, data, 3)); // not registered
    ASSERT_TRUE(CClipboard::SetData(a, data, 3));
    ASSERT_TRUE(CClipboard::SetData(b, data, 0));
    std::vector<BYTE> out;
    ASSERT_TRUE(CClipboard::GetData(a, out));
    EXPECT_EQ(out, (std::vector<BYTE>{1, 2, 3}));
    EXPECT_TRUE(CClipboard::IsFormatAvailable(b));
    CClipboard::Empty();
    EXPECT_FALSE(CClipboard::IsFormatAvailable(a));
    // The vector still holds three bytes from the earlier read, so the failed call has to clear
    // it.
    EXPECT_FALSE(CClipboard::GetData(a, out));
    EXPECT_TRUE(out.empty());
}

TEST(ClipboardTest, ConcurrentRegistrationAndUse)
{
    std::vector<std::thread> threads;
    std::vector<UINT> ids(8);
    std::atomic<int> bad{0};
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([i, &ids, &bad] {
            // Each thread writes to its own element of a vector sized beforehand, so the vector
            // needs no lock.
            ids[size_t(i)] = CClipboard::RegisterFormat(u"Corvantide Edit Track Ids");
            for (int k = 0; k < 200; ++k) {
                const BYTE v[2] = {BYTE(i), BYTE(k)};
                if (!CClipboard::SetData(ids[size_t(i)], v, 2))
                    ++bad;
                std::vector<BYTE> out;
                // Another thread may have written last, so the values are not compared. Each write
                // is two bytes, so a read of another size means broken data. A failed read is not
                // counted.
                if (CClipboard::GetData(ids[size_t(i)], out) && out.size() != 2)
                    ++bad;
            }
        });
    }
    // The ids are read without a lock below, which needs every thread to have finished first.
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(bad.load(), 0);
    for (UINT id : ids)
        EXPECT_EQ(id, ids[0]);
}

} // namespace
