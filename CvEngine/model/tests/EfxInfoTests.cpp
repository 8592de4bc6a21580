// Effect settings records, their list and the mix's global settings: the settings interface the
// effect host uses, keys, copies and comparison, the archive form and the "EFXT" chunk form,
// damaged and truncated input, and the seed corpus of the record readers' fuzz target (written
// to the folder named by CV_WRITE_EFXINFO_SEEDS when that is set).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "Archive.h"
#include "CEfxInfoCntr.h"
#include "CRiffFile.h"
#include "MixGlobals.h"
#include "RiffTypes.h"

namespace {

using Bytes = std::vector<BYTE>;

// The bytes within each id differ from one another, so a swapped byte order is visible in the
// layout test.
constexpr GUID kPluginA = {0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr GUID kPluginB = {0xA0B0C0D0, 0x0102, 0x0304, {9, 8, 7, 6, 5, 4, 3, 2}};

// Gives a repeatable pattern, byte i being seed + 7 * i modulo 256, so a test can rebuild the
// expected blob instead of keeping a copy. Blob(3, 1) is 1, 8, 15.
Bytes Blob(size_t size, BYTE seed)
{
    Bytes b(size);
    for (size_t i = 0; i < size; ++i)
        b[i] = BYTE(seed + i * 7);
    return b;
}

// A record with every field set; one reference for the caller.
CEfxInfo* MakeRecord(const char16_t* name, const GUID& id, int key, LONG flags, const Bytes& blob, int prevKey = -2)
{
    // A new record starts with one reference. The caller must either Release it or hand it to a
    // list through Add.
    CEfxInfo* r = new CEfxInfo;
    r->Init(CCVString(name), &id, key);
    r->SetFlags(flags);
    // SetData answers a null pointer or a size of 0 with an error code, so an empty blob is left
    // as the record was created.
    if (!blob.empty())
        EXPECT_EQ(r->SetData(blob.data(), DWORD(blob.size())), S_OK);
    // -2 stands for no key, both for the key and for the previous key.
    r->SetPrevKey(prevKey);
    return r;
}

// Fills the list with three unlike records: an ordinary one, one with an empty name, no blob and
// just a previous key, and one with all flag bits set and a blob whose size does not fit in 16
// bits. Add takes over the reference from MakeRecord, so nothing is released here.
void FillList(CEfxInfoCntr& list)
{
    list.Add(MakeRecord(u"Echo", kPluginA, 3, 0x10, Blob(100, 1)));
    list.Add(MakeRecord(u"", kPluginB, -2, 0, {}, 7));
    // A character outside the basic plane and a large blob.
    list.Add(MakeRecord(u"Flanger \U0001F3B5", kPluginB, 12, -1, Blob(70000, 9)));
}

// Runs body against a storing archive and returns the bytes. The archive is closed before the
// buffer is read, and the bytes are copied out because the buffer belongs to the local file.
Bytes StoreArchive(const std::function<void(CArchive&)>& body)
{
    CMemFile file;
    {
        CArchive ar(&file, CArchive::store);
        body(ar);
        ar.Close();
    }
    const BYTE* b = file.GetBuffer();
    return Bytes(b, b + file.GetLength());
}

// -1 when it loaded, else the CArchiveException's cause.
int LoadArchive(Bytes bytes, const std::function<void(CArchive&)>& body)
{
    // The file works on the caller's bytes through a non-const pointer, which is why the vector is
    // taken by value. As a parameter it also outlives the file and the archive.
    CMemFile file(bytes.empty() ? nullptr : bytes.data(), UINT(bytes.size()));
    CArchive ar(&file, CArchive::load);
    try {
        body(ar);
    } catch (const CArchiveException& e) {
        // After an exception the archive is given up with Abort; Close is kept for a load that ran
        // to its end.
        ar.Abort();
        return e.m_cause;
    }
    ar.Close();
    return -1;
}

Bytes WriteRiff(const std::function<void(IRiffStream*)>& body)
{
    DWORD formType = CvFourCC("TEST");
    CRiffFile riff;
    EXPECT_TRUE(riff.CreateInMemory(&formType));
    body(&riff);
    // Leaves the levels that are still open, so the form is complete before its length is taken. A
    // body may therefore return early, for instance from a failed ASSERT.
    while (riff.Ascend()) {
    }
    Bytes out(size_t(riff.GetLength()));
    EXPECT_TRUE(riff.CopyTo(out.data(), UINT(out.size())));
    return out;
}

// A form with one chunk per body, in order.
Bytes RiffWithChunks(const std::vector<std::pair<DWORD, Bytes>>& chunks)
{
    return WriteRiff([&](IRiffStream* w) {
        for (const auto& [id, body] : chunks) {
            IArchive* ar = nullptr;
            // ASSERT_TRUE returns from the enclosing function, here the lambda, which is possible
            // because it returns void.
            ASSERT_TRUE(w->CreateChunk(id, &ar));
            // An empty body still produces a chunk, just one of length 0, which the "empty chunk"
            // case relies on.
            if (!body.empty())
                ar->Write(body.data(), UINT(body.size()));
            w->CloseChunk();
        }
    });
}

// Returns E_FAIL when the form cannot be opened, otherwise the answer of ReadChunks: S_OK when the
// records were read, S_FALSE when one was dropped. The bytes are taken by value because OpenMemory
// wants a writable buffer.
HRESULT ReadRiff(Bytes bytes, CEfxInfoCntr* list)
{
    CRiffFile riff;
    if (!riff.OpenMemory(bytes.data(), UINT(bytes.size())))
        return E_FAIL;
    return CEfxInfoCntr::ReadChunks(list, &riff);
}

// The EFXT body one record writes.
Bytes RecordBody(const CEfxInfo* r)
{
    const Bytes form = WriteRiff([&](IRiffStream* w) {
        IArchive* ar = nullptr;
        ASSERT_TRUE(w->CreateChunk(kRiffIdEfxt, &ar));
        ASSERT_EQ(r->WriteRecord(ar), S_OK);
        w->CloseChunk();
    });
    // RIFF header (12) + chunk header (8), then the body, possibly padded.
    const DWORD size = DWORD(form[16]) | DWORD(form[17]) << 8 | DWORD(form[18]) << 16 | DWORD(form[19]) << 24;
    // The stored size does not count the padding byte, so cutting at it returns just what the
    // record wrote.
    return Bytes(form.begin() + 20, form.begin() + 20 + size);
}

// Overwrites bytes in place, lowest first, and does not grow the vector, so at + bytes must lie
// within it. PutLE(b, 0, 40, 2) writes 40, 0.
void PutLE(Bytes& b, size_t at, DWORD v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        b[at + size_t(i)] = BYTE(v >> (8 * i));
}

// ---- The settings interface ----

struct GetDataCase {
    const char* id;
    size_t blobSize;
    bool withBuffer;
    // The size the caller claims for its buffer. The call replaces it with blobSize, whatever its
    // result.
    DWORD givenSize;
    HRESULT expected;
};

class EfxGetData : public ::testing::TestWithParam<GetDataCase> {};

TEST_P(EfxGetData, AnswersAndAlwaysReportsTheBlobSize)
{
    const GetDataCase& c = GetParam();
    CEfxInfo* r = MakeRecord(u"x", kPluginA, 1, 0, Blob(c.blobSize, 3));
    // The buffer always holds 200 bytes, even when a case claims fewer, and 0xEE marks bytes that
    // were not written.
    Bytes buffer(200, 0xEE);
    DWORD size = c.givenSize;
    EXPECT_EQ(r->GetData(c.withBuffer ? buffer.data() : nullptr, &size), c.expected) << c.id;
    EXPECT_EQ(size, DWORD(c.blobSize)) << c.id;
    // Only S_OK comes with data. After S_FALSE the buffer must be untouched, with no partial copy
    // of what would have fitted.
    if (c.expected == S_OK)
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + c.blobSize), Blob(c.blobSize, 3)) << c.id;
    else
        EXPECT_EQ(buffer[0], 0xEE) << c.id << ": nothing copied";
    r->Release();
}

// A caller can ask for the size with a null buffer, allocate and call again. Too small a buffer
// gets the same answer, 100 for a claimed 50. An empty blob gives S_FALSE even with room to spare.
// The ids may contain spaces here because they appear in messages and not in test names.
INSTANTIATE_TEST_SUITE_P(Cases, EfxGetData,
                         ::testing::Values(GetDataCase{"size query", 100, false, 0, S_FALSE},
                                           GetDataCase{"buffer too small", 100, true, 50, S_FALSE},
                                           GetDataCase{"exact buffer", 100, true, 100, S_OK},
                                           GetDataCase{"larger buffer", 100, true, 200, S_OK},
                                           GetDataCase{"empty blob", 0, true, 200, S_FALSE}));

TEST(EfxInfo, GetDataWithoutSizeFails)
{
    CEfxInfo* r = new CEfxInfo;
    BYTE b[4];
    EXPECT_EQ(r->GetData(b, nullptr), E_FAIL);
    r->Release();
}

TEST(EfxInfo, SetDataReplacesOrEmptiesTheBlob)
{
    CEfxInfo* r = MakeRecord(u"x", kPluginA, 1, 0, Blob(10, 1));
    const Bytes other = Blob(4, 50);
    EXPECT_EQ(r->SetData(other.data(), 4), S_OK);
    EXPECT_EQ(r->GetBlob(), other);
    // A null pointer with a nonzero size is rejected before the old blob is touched.
    EXPECT_EQ(r->SetData(nullptr, 4), E_POINTER);
    EXPECT_EQ(r->GetBlob(), other) << "a failed set keeps the blob";
    // A size of 0 returns E_FAIL and yet empties the blob, so this error code does not mean that
    // nothing changed.
    EXPECT_EQ(r->SetData(other.data(), 0), E_FAIL);
    EXPECT_TRUE(r->GetBlob().empty());
    LONG flags = 0;
    EXPECT_EQ(r->SetFlags(-5), S_OK);
    EXPECT_EQ(r->GetFlags(&flags), S_OK);
    EXPECT_EQ(flags, -5);
    r->Release();
}

TEST(EfxInfo, DefaultsAndQueries)
{
    CEfxInfo* r = new CEfxInfo;
    EXPECT_EQ(r->GetRefCount(), 1);
    EXPECT_EQ(r->GetKey(), -2);
    EXPECT_EQ(r->GetPrevKey(), -2);
    EXPECT_EQ(r->GetFlagsValue(), 0);
    EXPECT_TRUE(IsEqualGUID(r->GetPluginId(), GUID_NULL));
    // Starts from a non-null value to show that a refused query sets the output to null. Even
    // IID_IUnknown is refused.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(r->QueryInterface(IID_IUnknown, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    r->Release();
}

// ---- Keys, copies, comparison ----

TEST(EfxInfo, KeyLifeCycle)
{
    CEfxInfo* r = MakeRecord(u"x", kPluginA, 5, 0, {});
    CEfxInfo* back = nullptr;
    CEfxInfoCntr list;
    // Add takes over one reference, so the test needs a second one to go on using r and to Release
    // it at the end.
    r->AddRef();
    list.Add(r);
    CEfxInfoCntr read;
    const Bytes form = WriteRiff([&](IRiffStream* w) { ASSERT_EQ(CEfxInfoCntr::WriteChunks(&list, w), S_OK); });
    ASSERT_EQ(ReadRiff(form, &read), S_OK);
    ASSERT_EQ(read.GetCount(), 1u);
    // GetAt adds no reference: the pointer is borrowed from the list and must not be released.
    read.GetAt(0, &back);
    // The chunk form stores the current key, 5, and reading puts it into the previous key. The
    // record itself comes back without a key.
    EXPECT_EQ(back->GetKey(), -2);
    EXPECT_EQ(back->GetPrevKey(), 5);

    // Makes the same move in memory: the key becomes the previous key and is reset to -2.
    r->CommitPendingState();
    EXPECT_EQ(r->GetKey(), -2);
    EXPECT_EQ(r->GetPrevKey(), 5);
    r->SetPrevKey(9);
    // With the key already at -2 a second commit must not copy it, or the 9 would be lost.
    r->CommitPendingState(); // no key: nothing moves
    EXPECT_EQ(r->GetPrevKey(), 9);
    r->Release();
}

TEST(EfxInfo, IsEqualComparesEveryFieldButThePreviousKey)
{
    const Bytes blob = Blob(16, 2);
    // Each entry changes one field as little as possible: a trailing space in the name, one bit in
    // the last blob byte, or a blob that is the same but for its missing last byte. A comparison
    // that stopped early would miss these.
    const std::vector<std::pair<const char*, std::function<void(CEfxInfo*)>>> changes = {
        {"key", [](CEfxInfo* r) { r->SetKey(4); }},
        {"plug-in id", [](CEfxInfo* r) { r->SetPluginId(kPluginB); }},
        {"flags", [](CEfxInfo* r) { r->SetFlags(1); }},
        {"name", [](CEfxInfo* r) { r->SetName(CCVString(u"Echo ")); }},
        {"blob byte", [](CEfxInfo* r) { Bytes b = r->GetBlob(); b[15] ^= 1; r->SetData(b.data(), DWORD(b.size())); }},
        {"blob size", [](CEfxInfo* r) { r->SetData(r->GetBlob().data(), 15); }},
    };
    CEfxInfo* a = MakeRecord(u"Echo", kPluginA, 3, 0, blob, 1);
    for (const auto& [what, change] : changes) {
        // The previous keys differ, 77 against 1, and the records must still compare equal before
        // the change is applied.
        CEfxInfo* b = MakeRecord(u"Echo", kPluginA, 3, 0, blob, 77);
        EXPECT_TRUE(CEfxInfo::IsEqual(a, b)) << "previous key ignored";
        change(b);
        EXPECT_FALSE(CEfxInfo::IsEqual(a, b)) << what;
        b->Release();
    }
    EXPECT_FALSE(CEfxInfo::IsEqual(a, nullptr));
    EXPECT_TRUE(CEfxInfo::IsEqual(nullptr, nullptr));
    a->Release();
}

TEST(EfxInfo, CopiesAreEqualAndIndependent)
{
    CEfxInfo* a = MakeRecord(u"Echo", kPluginA, 3, 0x20, Blob(32, 4), 6);
    CEfxInfo* b = MakeRecord(u"Other", kPluginB, 1, 0, Blob(3, 1));
    // The source comes first and the target second. The target's name, id, key, flags and longer
    // or shorter blob are all replaced.
    CEfxInfo::CopyTo(a, b);
    EXPECT_TRUE(CEfxInfo::IsEqual(a, b));
    // Checked apart from IsEqual, which ignores the previous key.
    EXPECT_EQ(b->GetPrevKey(), 6);
    const Bytes changed = Blob(32, 99);
    // Changing the copy must not show in a, so the blob and the name cannot be shared between the
    // two.
    b->SetData(changed.data(), 32);
    b->SetName(CCVString(u"Changed"));
    EXPECT_EQ(a->GetBlob(), Blob(32, 4));
    EXPECT_EQ(a->GetName(), CCVString(u"Echo"));
    CEfxInfo::CopyTo(a, a); // no-op
    EXPECT_EQ(a->GetBlob(), Blob(32, 4));
    a->Release();
    b->Release();
}

TEST(EfxInfoCntr, CopyFromGrowsShrinksAndReleasesTheSurplus)
{
    CEfxInfoCntr two, three;
    two.Add(MakeRecord(u"a", kPluginA, 1, 0, Blob(5, 1)));
    two.Add(MakeRecord(u"b", kPluginB, 2, 0, {}));
    for (int i = 0; i < 3; ++i)
        three.Add(MakeRecord(u"z", kPluginB, 10 + i, 0, Blob(8, BYTE(i))));
    CEfxInfo* third = nullptr;
    three.GetAt(2, &third);
    // Keeps the third record alive after the list lets go of it, so its count can still be read:
    // two references before CopyFrom, one after.
    third->AddRef();
    CEfxInfo* first = nullptr;
    three.GetAt(0, &first);

    // Shrinks the list from three records to two. The first two objects stay and take over new
    // contents, so pointers to them remain valid, while the surplus one is released.
    three.CopyFrom(two);
    EXPECT_EQ(third->GetRefCount(), 1) << "the third record was released";
    third->Release();
    ASSERT_EQ(three.GetCount(), 2u);
    CEfxInfo* nowFirst = nullptr;
    three.GetAt(0, &nowFirst);
    EXPECT_EQ(nowFirst, first) << "records present in both are copied in place";
    EXPECT_TRUE(CEfxInfoCntr::IsEqual(two, three));

    CEfxInfoCntr grown;
    // Now the list grows from nothing, so the records have to be created.
    grown.CopyFrom(three);
    EXPECT_TRUE(CEfxInfoCntr::IsEqual(grown, two));
    CEfxInfo* g = nullptr;
    grown.GetAt(1, &g);
    g->SetFlags(42);
    EXPECT_FALSE(CEfxInfoCntr::IsEqual(grown, two)) << "copies are independent";
    grown.RemoveAt(1);
    EXPECT_FALSE(CEfxInfoCntr::IsEqual(grown, two)) << "different counts";
}

TEST(EfxInfoCntr, CommitAndContainsAll)
{
    CEfxInfoCntr list;
    FillList(list);
    CVectorArray<GUID> ids;
    // The question is whether each record's plug-in id is among ids, not the reverse. The list
    // uses both ids, so none or one of them is not enough, and their order does not matter. An
    // empty list passes even with no ids.
    EXPECT_FALSE(list.ContainsAll(ids));
    ids.Add(kPluginB);
    EXPECT_FALSE(list.ContainsAll(ids));
    ids.Add(kPluginA);
    EXPECT_TRUE(list.ContainsAll(ids));
    EXPECT_TRUE(CEfxInfoCntr().ContainsAll(CVectorArray<GUID>()));

    list.CommitPendingStates();
    CEfxInfo* r = nullptr;
    list.GetAt(0, &r);
    EXPECT_EQ(r->GetKey(), -2);
    EXPECT_EQ(r->GetPrevKey(), 3);
    // This record had no key, so the commit leaves its earlier previous key, 7, in place.
    list.GetAt(1, &r);
    EXPECT_EQ(r->GetPrevKey(), 7);
}

// ---- Archive form ----

TEST(EfxInfoArchive, ListAndGlobalsRoundTrip)
{
    CEfxInfoCntr list;
    FillList(list);
    const Bytes bytes = StoreArchive([&](CArchive& ar) { list.Serialize(ar); });
    CEfxInfoCntr back;
    // The record already in the list must be replaced by the load and not kept in front of the
    // loaded ones.
    back.Add(MakeRecord(u"old", kPluginA, 1, 0, {}));
    ASSERT_EQ(LoadArchive(bytes, [&](CArchive& ar) { back.Serialize(ar); }), -1);
    ASSERT_TRUE(CEfxInfoCntr::IsEqual(list, back));
    for (unsigned i = 0; i < list.GetCount(); ++i) {
        CEfxInfo *a = nullptr, *b = nullptr;
        list.GetAt(i, &a);
        back.GetAt(i, &b);
        // Compared by hand because IsEqual would not notice a lost previous key. The chunk form
        // differs here: it carries just the current key.
        EXPECT_EQ(a->GetPrevKey(), b->GetPrevKey()) << "the archive keeps both keys";
    }

    MIX_GLOBALS globals;
    globals.masterGainDb = -3.5f;
    globals.effects.CopyFrom(list);
    const Bytes g = StoreArchive([&](CArchive& ar) { globals.Serialize(ar); });
    MIX_GLOBALS gback;
    ASSERT_EQ(LoadArchive(g, [&](CArchive& ar) { gback.Serialize(ar); }), -1);
    EXPECT_EQ(gback.masterGainDb, -3.5f);
    CEfxInfoCntr* chain = nullptr;
    ASSERT_TRUE(gback.GetEffects(&chain));
    // The caller receives the member itself, not a copy, so changes made through the pointer reach
    // the globals.
    EXPECT_EQ(chain, &gback.effects);
    EXPECT_TRUE(CEfxInfoCntr::IsEqual(*chain, list));

    MIX_GLOBALS copy;
    // The source is the first argument and the target the second, as in CEfxInfo::CopyTo.
    MIX_GLOBALS::CopyFrom(&gback, &copy);
    EXPECT_EQ(copy.masterGainDb, -3.5f);
    EXPECT_TRUE(CEfxInfoCntr::IsEqual(copy.effects, list));
}

TEST(EfxInfoArchive, EveryTruncationFailsAndKeepsTheOldList)
{
    CEfxInfoCntr list;
    list.Add(MakeRecord(u"Echo", kPluginA, 3, 0x10, Blob(20, 1)));
    list.Add(MakeRecord(u"Gate", kPluginB, 4, 0, Blob(3, 1)));
    const Bytes bytes = StoreArchive([&](CArchive& ar) { list.Serialize(ar); });
    // Tries each length from 0 to one byte short of the whole, so the data ends once inside every
    // field.
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        CEfxInfoCntr back;
        back.Add(MakeRecord(u"old", kPluginA, 1, 0, {}));
        EXPECT_NE(LoadArchive(Bytes(bytes.begin(), bytes.begin() + cut), [&](CArchive& ar) { back.Serialize(ar); }), -1)
            << "cut at " << cut;
        // The old list must survive, even when the first record was already read in full. The load
        // may therefore replace the contents only after the last byte has arrived.
        ASSERT_EQ(back.GetCount(), 1u) << "cut at " << cut;
        CEfxInfo* r = nullptr;
        back.GetAt(0, &r);
        EXPECT_EQ(r->GetName(), CCVString(u"old"));

        MIX_GLOBALS globals;
        globals.masterGainDb = 2.0f;
        // Builds the globals by hand as the gain followed by the list. The gain takes 4 bytes, so
        // a cut below bytes.size() always falls short here too. From a cut of 4 on, the gain
        // itself is readable and must still not be applied.
        const Bytes g = StoreArchive([&](CArchive& ar) { ar << -1.0f; list.Serialize(ar); });
        EXPECT_NE(LoadArchive(Bytes(g.begin(), g.begin() + cut), [&](CArchive& ar) { globals.Serialize(ar); }), -1);
        EXPECT_EQ(globals.masterGainDb, 2.0f) << "a failed load keeps the gain";
    }
}

TEST(EfxInfoArchive, HugeStoredCountsAndSizesFailBeforeAllocation)
{
    // A count of 4 billion records in a 4-byte archive.
    EXPECT_EQ(LoadArchive({0xFF, 0xFF, 0xFF, 0xFF}, [](CArchive& ar) { CEfxInfoCntr l; l.Serialize(ar); }),
              CArchiveException::endOfFile);
    // One record whose blob size claims 4 GiB.
    CEfxInfoCntr list;
    // With an empty blob the record's blob size is the last field of the archive, so the final 4
    // bytes can be overwritten to claim almost 4 GiB.
    list.Add(MakeRecord(u"Echo", kPluginA, 3, 0, {}));
    Bytes bytes = StoreArchive([&](CArchive& ar) { list.Serialize(ar); });
    PutLE(bytes, bytes.size() - 4, 0xFFFFFFF0, 4);
    // The cause must be endOfFile, which means the size is held against the bytes that remain
    // instead of being used as it stands.
    EXPECT_EQ(LoadArchive(bytes, [](CArchive& ar) { CEfxInfoCntr l; l.Serialize(ar); }), CArchiveException::endOfFile);
}

// ---- Chunk form ----

TEST(EfxInfoChunks, RoundTripKeepsEveryRecordInOrder)
{
    // Checks field by field, as IsEqual would report a difference: the keys change places on the
    // way through the chunk form.
    CEfxInfoCntr list;
    FillList(list);
    const Bytes form = WriteRiff([&](IRiffStream* w) {
        ASSERT_EQ(CEfxInfoCntr::WriteChunks(&list, w), S_OK);
        IArchive* ar = nullptr;
        ASSERT_TRUE(w->CreateChunk(CvFourCC("OTHR"), &ar)); // other chunks are passed over
        ar->Write("xyz", 3);
        w->CloseChunk();
    });
    CEfxInfoCntr back;
    back.Add(MakeRecord(u"old", kPluginA, 1, 0, {}));
    ASSERT_EQ(ReadRiff(form, &back), S_OK);
    ASSERT_EQ(back.GetCount(), 3u);
    for (unsigned i = 0; i < 3; ++i) {
        CEfxInfo *a = nullptr, *b = nullptr;
        list.GetAt(i, &a);
        back.GetAt(i, &b);
        // The previous key is not stored. The second record had no key and a previous key of 7,
        // and comes back with -2.
        EXPECT_EQ(b->GetPrevKey(), a->GetKey()) << i;
        EXPECT_EQ(b->GetKey(), -2) << i;
        EXPECT_TRUE(IsEqualGUID(a->GetPluginId(), b->GetPluginId())) << i;
        EXPECT_EQ(a->GetFlagsValue(), b->GetFlagsValue()) << i;
        EXPECT_EQ(a->GetBlob(), b->GetBlob()) << i;
        EXPECT_EQ(a->GetName(), b->GetName()) << i;
    }
}

TEST(EfxInfoChunks, HeaderLayout)
{
    CEfxInfo* r = MakeRecord(u"AB", kPluginA, 5, 0x01020304, Blob(3, 1));
    const Bytes body = RecordBody(r);
    // The body is a 36-byte header, the 3 blob bytes, and the name as 16-bit units with a closing
    // 0: 3 x 2 = 6 bytes.
    ASSERT_EQ(body.size(), 36u + 3u + 6u);
    // Numbers are stored lowest byte first. The header size is at 0, the plug-in id at 4, the key
    // at 20, the flags at 24 and the blob size at 28. In the id the first three parts are swapped
    // in this way and the last eight bytes keep their order.
    const Bytes expectedHeader = {36, 0, 0, 0, 0x44, 0x33, 0x22, 0x11, 0x66, 0x55, 0x88, 0x77, 1, 2, 3, 4, 5, 6, 7, 8,
                                  5,  0, 0, 0, 4,    3,    2,    1,    3,    0,    0,    0,    3, 0, 0, 0};
    EXPECT_EQ(Bytes(body.begin(), body.begin() + 36), expectedHeader);
    EXPECT_EQ(Bytes(body.begin() + 39, body.end()), (Bytes{'A', 0, 'B', 0, 0, 0}));
    r->Release();
}

// A newer writer's longer header is skipped by its stored size; damaged bodies are dropped
// without losing the records around them.
struct ChunkCase {
    const char* id;
    // Changes the bytes of an intact body. The chunk is then built around the result, so its own
    // size field always matches.
    std::function<void(Bytes&)> edit;
    bool kept;
};

class EfxChunkDamage : public ::testing::TestWithParam<ChunkCase> {};

// Puts the edited record between two intact ones. The third must still be read, so a bad body may
// not stop the reader or shift where it looks for the next chunk.
TEST_P(EfxChunkDamage, ReadsOrDropsTheMiddleRecord)
{
    const ChunkCase& c = GetParam();
    CEfxInfo* r = MakeRecord(u"Mid", kPluginB, 8, 2, Blob(12, 5));
    Bytes body = RecordBody(r);
    c.edit(body);
    CEfxInfo* outer = MakeRecord(u"Outer", kPluginA, 1, 0, Blob(2, 1));
    const Bytes outerBody = RecordBody(outer);
    const Bytes form = RiffWithChunks({{kRiffIdEfxt, outerBody}, {kRiffIdEfxt, body}, {kRiffIdEfxt, outerBody}});
    CEfxInfoCntr back;
    EXPECT_EQ(ReadRiff(form, &back), c.kept ? S_OK : S_FALSE) << c.id;
    ASSERT_EQ(back.GetCount(), c.kept ? 3u : 2u) << c.id;
    CEfxInfo* mid = nullptr;
    // Index 1 is the edited record if it was kept. If it was dropped, the second intact record has
    // moved up to this place.
    back.GetAt(1, &mid);
    if (c.kept) {
        EXPECT_EQ(mid->GetBlob(), Blob(12, 5)) << c.id;
        EXPECT_EQ(mid->GetName(), CCVString(u"Mid")) << c.id;
        EXPECT_EQ(mid->GetPrevKey(), 8) << c.id;
    } else {
        EXPECT_EQ(mid->GetName(), CCVString(u"Outer")) << c.id;
    }
    r->Release();
    outer->Release();
}

// The body is 56 bytes: header 36, blob 12 and name 8. The newer header adds 4 bytes and stores
// 40, so the blob is found only by the stored size. 20 bytes follow the header, so a blob size of
// 13 + 8 = 21 is the smallest that runs past the chunk. A header size of 20 ends before the blob
// size at 28. A missing closing 0 is tolerated, as the chunk's end also ends the name.
INSTANTIATE_TEST_SUITE_P(
    Cases, EfxChunkDamage,
    ::testing::Values(
        ChunkCase{"as written", [](Bytes&) {}, true},
        ChunkCase{"newer header of 40 bytes", [](Bytes& b) { b.insert(b.begin() + 36, {9, 9, 9, 9}); PutLE(b, 0, 40, 2); }, true},
        ChunkCase{"name without its 0 unit", [](Bytes& b) { b.resize(b.size() - 2); }, true},
        ChunkCase{"header cut short", [](Bytes& b) { b.resize(20); }, false},
        ChunkCase{"header size below the blob size field", [](Bytes& b) { PutLE(b, 0, 20, 2); }, false},
        ChunkCase{"header size past the chunk", [](Bytes& b) { PutLE(b, 0, 0xFFFF, 2); }, false},
        ChunkCase{"blob size past the chunk", [](Bytes& b) { PutLE(b, 28, 13 + 8, 4); }, false},
        ChunkCase{"blob size of 4 GiB", [](Bytes& b) { PutLE(b, 28, 0xFFFFFFFF, 4); }, false},
        ChunkCase{"empty chunk", [](Bytes& b) { b.clear(); }, false}));

TEST(EfxInfoChunks, ReadRecordFailureLeavesTheRecordUnchanged)
{
    CEfxInfo* r = MakeRecord(u"Keep", kPluginA, 4, 1, Blob(6, 1), 2);
    // Ten bytes are fewer than the 36-byte header, so the read has to fail early. The fields are
    // compared with their old values to show that nothing was filled in part way.
    const Bytes form = RiffWithChunks({{kRiffIdEfxt, Bytes(10, 0)}});
    CRiffFile riff;
    Bytes copy = form;
    ASSERT_TRUE(riff.OpenMemory(copy.data(), UINT(copy.size())));
    IArchive* ar = nullptr;
    DWORD size = 0;
    ASSERT_TRUE(riff.OpenChunk(0, &ar, &size));
    EXPECT_FALSE(r->ReadRecord(ar, size));
    EXPECT_EQ(r->GetKey(), 4);
    EXPECT_EQ(r->GetPrevKey(), 2);
    EXPECT_EQ(r->GetBlob(), Blob(6, 1));
    // Null arguments are answered with an error: false from ReadRecord, E_POINTER from the other
    // two.
    EXPECT_FALSE(r->ReadRecord(nullptr));
    EXPECT_EQ(r->WriteRecord(nullptr), E_POINTER);
    EXPECT_EQ(CEfxInfoCntr::ReadChunks(nullptr, &riff), E_POINTER);
    r->Release();
}

// ---- Seed corpus of the fuzz target ----

struct Seed {
    std::string name;
    Bytes input; // with the form byte
};

// Builds the inputs in memory. The leading form byte selects the reader: 0 for a RIFF form, 1 for
// an archived list, 2 for archived globals. The words in a seed's name matter, because the test
// below derives the expected result from them.
std::vector<Seed> MakeSeeds()
{
    std::vector<Seed> seeds;
    auto add = [&](std::string name, BYTE form, const Bytes& payload) {
        Bytes in{form};
        in.insert(in.end(), payload.begin(), payload.end());
        seeds.push_back({std::move(name), std::move(in)});
    };
    CEfxInfoCntr list;
    FillList(list);
    CEfxInfoCntr one;
    one.Add(MakeRecord(u"Echo", kPluginA, 3, 0x10, Blob(40, 1)));

    // RIFF forms.
    const Bytes riffList = WriteRiff([&](IRiffStream* w) { CEfxInfoCntr::WriteChunks(&list, w); });
    const Bytes riffOne = WriteRiff([&](IRiffStream* w) { CEfxInfoCntr::WriteChunks(&one, w); });
    add("riff-list", 0, riffList);
    add("riff-one", 0, riffOne);
    // Places the record inside a nested list chunk instead of at the top level. Ascend closes that
    // list before the form is finished.
    add("riff-in-tkel", 0, WriteRiff([&](IRiffStream* w) {
            w->CreateList(CvFourCC("TKEL"));
            CEfxInfoCntr::WriteChunks(&one, w);
            w->Ascend();
        }));
    add("riff-empty-form", 0, WriteRiff([](IRiffStream*) {}));
    // The cuts fall after the RIFF header (12), after the chunk header (20), inside the record
    // header (30), at its end (20 + 36 = 56) and inside the 40-byte blob (60 and 70).
    for (size_t cut : {12u, 20u, 30u, 56u, 60u, 70u})
        add("riff-one-cut-" + std::to_string(cut), 0, Bytes(riffOne.begin(), riffOne.begin() + std::min(cut, riffOne.size())));
    CEfxInfo* rec = nullptr;
    one.GetAt(0, &rec);
    const Bytes body = RecordBody(rec);
    // The body has 40 blob bytes and 10 name bytes after its header, so a blob size of 60 runs
    // past the end by 10.
    const std::vector<std::pair<std::string, std::function<void(Bytes&)>>> edits = {
        {"newer-header", [](Bytes& b) { b.insert(b.begin() + 36, {1, 2, 3, 4}); PutLE(b, 0, 40, 2); }},
        {"short-header", [](Bytes& b) { PutLE(b, 0, 20, 2); }},
        {"huge-header", [](Bytes& b) { PutLE(b, 0, 0xFFFF, 2); }},
        {"huge-blob", [](Bytes& b) { PutLE(b, 28, 0xFFFFFFFF, 4); }},
        {"blob-past-end", [](Bytes& b) { PutLE(b, 28, 60, 4); }},
        {"no-name-end", [](Bytes& b) { b.resize(b.size() - 2); }},
        {"odd-name", [](Bytes& b) { b.resize(b.size() - 1); }},
    };
    for (const auto& [name, edit] : edits) {
        Bytes b = body;
        edit(b);
        // An intact record follows the edited one, so the reader also has something to find after
        // a drop.
        add("riff-" + name, 0, RiffWithChunks({{kRiffIdEfxt, b}, {kRiffIdEfxt, body}}));
    }

    // Archive forms.
    const Bytes archList = StoreArchive([&](CArchive& ar) { list.Serialize(ar); });
    const Bytes archOne = StoreArchive([&](CArchive& ar) { one.Serialize(ar); });
    add("archive-list", 1, archList);
    add("archive-one", 1, archOne);
    add("archive-empty", 1, StoreArchive([](CArchive& ar) { CEfxInfoCntr().Serialize(ar); }));
    // These cuts have no upper limit like the RIFF ones, so the one-record archive must be at
    // least 80 bytes long. Its 40-byte blob should be kept in mind when it is changed.
    for (size_t cut : {3u, 10u, 20u, 40u, 60u, 80u})
        add("archive-one-cut-" + std::to_string(cut), 1, Bytes(archOne.begin(), archOne.begin() + cut));
    Bytes hugeCount = archOne;
    // The record count is the first field of an archived list, so this claims about two billion
    // records.
    PutLE(hugeCount, 0, 0x7FFFFFFF, 4);
    add("archive-huge-count", 1, hugeCount);
    Bytes hugeBlob = archOne;
    // The blob comes last in the archive and its size stands just before it, so the field starts
    // 40 + 4 bytes from the end. This must follow if the blob of the single record changes length.
    PutLE(hugeBlob, archOne.size() - 40 - 4, 0xFFFFFF00, 4);
    add("archive-huge-blob", 1, hugeBlob);

    MIX_GLOBALS globals;
    globals.masterGainDb = -6.0f;
    globals.effects.CopyFrom(list);
    const Bytes archGlobals = StoreArchive([&](CArchive& ar) { globals.Serialize(ar); });
    add("globals", 2, archGlobals);
    add("globals-empty", 2, StoreArchive([](CArchive& ar) { MIX_GLOBALS().Serialize(ar); }));
    add("globals-cut", 2, Bytes(archGlobals.begin(), archGlobals.begin() + 30));
    return seeds;
}

TEST(EfxInfoSeeds, SeedsReadAsTheirNamesPromise)
{
    const std::vector<Seed> seeds = MakeSeeds();
    EXPECT_GE(seeds.size(), 30u);
    for (const Seed& s : seeds) {
        const Bytes payload(s.input.begin() + 1, s.input.end());
        // A new seed that should fail to load needs one of these words in its name, and one that
        // should load must avoid them all.
        const bool damaged = s.name.find("cut") != std::string::npos || s.name.find("huge") != std::string::npos ||
                             s.name.find("past") != std::string::npos || s.name.find("short") != std::string::npos;
        if (s.input[0] == 0) {
            CEfxInfoCntr l;
            const HRESULT hr = ReadRiff(payload, &l);
            // For RIFF seeds the result is checked just for the undamaged ones. The others are
            // still read, which shows that the reader gets through them.
            if (!damaged && s.name != "riff-odd-name" && s.name != "riff-no-name-end")
                EXPECT_EQ(hr, S_OK) << s.name;
        } else {
            CEfxInfoCntr l;
            MIX_GLOBALS g;
            const int cause = LoadArchive(payload, [&](CArchive& ar) {
                if (s.input[0] == 1)
                    l.Serialize(ar);
                else
                    g.Serialize(ar);
            });
            // Archives are checked both ways: an intact one must load and a damaged one must
            // throw, as there is no dropping of single records.
            EXPECT_EQ(cause == -1, !damaged) << s.name;
        }
    }
    // Writing is off unless the variable is set. The folder must already exist, since fopen does
    // not create it. Files of the same name are overwritten, and the form byte is written along
    // with the payload.
    if (const char* folder = std::getenv("CV_WRITE_EFXINFO_SEEDS")) {
        for (const Seed& s : seeds) {
            const std::string path = std::string(folder) + "/" + s.name;
            FILE* f = std::fopen(path.c_str(), "wb");
            ASSERT_NE(f, nullptr) << path;
            EXPECT_EQ(std::fwrite(s.input.data(), 1, s.input.size(), f), s.input.size());
            std::fclose(f);
        }
    }
}

} // namespace
