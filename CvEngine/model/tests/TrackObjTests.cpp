// Segments, markers and the blob stream: interface operations, copies, and the archive, blob
// and chunk forms field by field, including damaged records.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "CBlobStream.h"
#include "CMarker.h"
#include "CRiffFile.h"
#include "CSegment.h"
#include "TrackObjTestUtil.h"

namespace {

using namespace trackobjtest;

// Releases an object at the end of a test.
template <class T>
struct Held {
    // Takes over the reference the caller already has, without adding one. This fits NewSegment
    // and NewMarker, which return objects with count 1, and the objects that Clone and CopyRange
    // hand out.
    explicit Held(T* p) : ptr(p) {}
    ~Held()
    {
        // A null pointer is allowed, so a holder may be built from an out parameter that was never
        // filled.
        if (ptr)
            ptr->Release();
    }
    T* operator->() const { return ptr; }
    T& operator*() const { return *ptr; }
    T* ptr;
};

// ---- Segments ----

TEST(Segment, ReversingKeepsTheSameStretchOfTheFile)
{
    // The range is 2000000 long. Setting the reversed flag moves the file offset by that length,
    // from 5000000 to 7000000, because a reversed segment starts at the far end and runs down. Its
    // file end is then 7000000 - 2000000 = 5000000, so the same stretch is covered.
    Held<CSegment> s(NewSegment(1000000, 3000000, 5000000));
    ASSERT_EQ(s->SetFlags(TRACKRANGE_FLAG_REVERSED), S_OK);
    LONGLONG t = 0;
    ASSERT_EQ(s->GetTime(TRACKRANGE_TIME_FILEOFFSET, &t), S_OK);
    EXPECT_EQ(t, 7000000);
    ASSERT_EQ(s->GetTime(TRACKRANGE_TIME_FILEEND, &t), S_OK);
    EXPECT_EQ(t, 5000000);
    // Clearing the flag moves the offset back by the length, so switching there and back loses
    // nothing.
    ASSERT_EQ(s->SetFlags(0), S_OK);
    EXPECT_EQ(s->GetFileOffset(), 5000000);
    ASSERT_EQ(s->GetTime(TRACKRANGE_TIME_FILEEND, &t), S_OK);
    EXPECT_EQ(t, 7000000);
    // Other bits move nothing.
    s->SetFlags(0x10);
    EXPECT_EQ(s->GetFileOffset(), 5000000);
}

TEST(Segment, SetFileEndMovesTheEndInBothDirections)
{
    // SetTime with the file end changes the segment's end time, not its file offset. Forward,
    // 10500 - 10000 = 500 units of file remain, so the end becomes 1000 + 500 = 1500.
    Held<CSegment> s(NewSegment(1000, 2000, 10000));
    ASSERT_EQ(s->SetTime(TRACKRANGE_TIME_FILEEND, 10500), S_OK);
    EXPECT_EQ(s->GetEndTime(), 1500);
    s->SetFlags(TRACKRANGE_FLAG_REVERSED);
    // SetFlags has just moved the offset to 10500, the old file end, so it is put back to 10000 to
    // give the next step a round start. Reversed, the length is 10000 - 9700 = 300 and the end
    // becomes 1300.
    s->SetFileOffset(10000);
    ASSERT_EQ(s->SetTime(TRACKRANGE_TIME_FILEEND, 9700), S_OK);
    EXPECT_EQ(s->GetEndTime(), 1300);
    LONGLONG t = 0;
    ASSERT_EQ(s->GetTime(TRACKRANGE_TIME_FILEEND, &t), S_OK);
    EXPECT_EQ(t, 9700);
}

TEST(Segment, ExtensionOperationsNeedAnOverlayExtension)
{
    // A new segment is of the plain kind and has no extension. Times A and B, the ratio and the
    // music times live in the extension, so reading or writing them fails until the kind changes.
    Held<CSegment> s(new CSegment);
    DWORD kind = 0;
    s->GetKind(&kind);
    EXPECT_EQ(kind, SEGMENT_KIND_PLAIN);
    LONGLONG t = 0;
    double ratio = 0;
    CMusicTime mt(1.5);
    EXPECT_EQ(s->GetTime(TRACKRANGE_TIME_B, &t), E_FAIL);
    EXPECT_EQ(s->GetTime(TRACKRANGE_TIME_A, &t), E_FAIL);
    EXPECT_EQ(s->SetTime(TRACKRANGE_TIME_B, 5), E_FAIL);
    EXPECT_EQ(s->GetRatio(&ratio), E_FAIL);
    EXPECT_EQ(s->SetRatio(2.0), E_FAIL);
    EXPECT_EQ(s->GetMusicTime(3, &mt), E_FAIL);
    EXPECT_EQ(s->SetMusicTime(3, &mt), E_FAIL);
    EXPECT_EQ(s->GetTime(3, &t), E_FAIL);
    EXPECT_EQ(s->SetTime(9, 1), E_FAIL); // time A is read only
    EXPECT_EQ(s->ReservedGet(0, &t), E_FAIL);
    EXPECT_EQ(s->IsActive(), TRUE);

    // Changing to the overlay kind is what creates the extension; the calls that failed above now
    // find their fields.
    s->SetKind(SEGMENT_KIND_OVERLAY);
    EXPECT_EQ(s->SetTime(TRACKRANGE_TIME_B, 77), S_OK);
    EXPECT_EQ(s->GetTime(TRACKRANGE_TIME_B, &t), S_OK);
    EXPECT_EQ(t, 77);
    EXPECT_EQ(s->SetRatio(1.25), S_OK);
    // Music time ids run from 1 to 7 and map to musicTimes[id - 1]. Ids 0 and 8 fall just outside
    // and fail even though the extension exists.
    EXPECT_EQ(s->SetMusicTime(7, &mt), S_OK);
    EXPECT_EQ(s->SetMusicTime(8, &mt), E_FAIL);
    EXPECT_EQ(s->SetMusicTime(0, &mt), E_FAIL);
    CMusicTime back;
    EXPECT_EQ(s->GetMusicTime(7, &back), S_OK);
    EXPECT_EQ(back.GetMeasures(), 1.5);

    // Kind 2 -> 1 -> 2 gives a fresh extension.
    s->SetKind(SEGMENT_KIND_PLAIN);
    // Going back to the plain kind drops the extension at once, and the values stored in it are
    // lost with it.
    EXPECT_FALSE(s->HasExtension());
    s->SetKind(SEGMENT_KIND_OVERLAY);
    ASSERT_EQ(s->GetRatio(&ratio), S_OK);
    // Fresh defaults are ratio 1.0 and music times of 0, not the 1.25 and 1.5 set before the kind
    // changed.
    EXPECT_EQ(ratio, 1.0);
    EXPECT_EQ(s->GetMusicTime(7, &back), S_OK);
    EXPECT_EQ(back.GetMeasures(), 0.0);
}

TEST(Segment, CopyRangeClipsAndMovesTheFileOffset)
{
    CMusicTime startTime(4.5);
    for (bool reversed : {false, true}) {
        // NewSegment sets the file offset again after the flags, so both passes start from 50000
        // and differ only in direction.
        Held<CSegment> s(NewSegment(1000, 9000, 50000, 7, 3, reversed ? TRACKRANGE_FLAG_REVERSED : 0));
        s->SetKind(SEGMENT_KIND_OVERLAY);
        CTrackObj* out = nullptr;
        // The returned clip carries a reference that the caller must release, hence the holder
        // right after it.
        ASSERT_TRUE(s->CopyRange(3000, 6000, &startTime, nullptr, &out));
        Held<CTrackObj> clip(out);
        CSegment* c = nullptr;
        ASSERT_TRUE(clip->GetSegment(&c));
        EXPECT_EQ(c->GetStartTime(), 3000);
        EXPECT_EQ(c->GetEndTime(), 6000);
        // The clip starts 3000 - 1000 = 2000 later than the segment. Forward playback has then
        // advanced to 50000 + 2000 = 52000, while a reversed one has gone down to 50000 - 2000 =
        // 48000.
        EXPECT_EQ(c->GetFileOffset(), reversed ? 48000 : 52000);
        EXPECT_EQ(c->GetId(), 7);
        EXPECT_EQ(c->GetZOrder(), 3);
        // The music time passed in belongs to the new start, so it replaces music time 3 (index 2)
        // when the start is cut.
        EXPECT_EQ(c->GetExtension()->musicTimes[2].GetMeasures(), 4.5);
    }
    // Only the end clipped: the music time stays.
    Held<CSegment> s(NewSegment(1000, 9000));
    s->SetKind(SEGMENT_KIND_OVERLAY);
    CTrackObj* out = nullptr;
    // The requested range begins at 0, before the segment does, so the start stays at 1000 and the
    // given music time is not applied.
    ASSERT_TRUE(s->CopyRange(0, 5000, &startTime, nullptr, &out));
    Held<CTrackObj> clip(out);
    CSegment* c = nullptr;
    clip->GetSegment(&c);
    EXPECT_EQ(c->GetStartTime(), 1000);
    EXPECT_EQ(c->GetExtension()->musicTimes[2].GetMeasures(), 0.0);
    // Markers have no parts.
    Held<CMarker> m(NewMarker(10, MARKER_KIND_INTRO));
    // Here out still points to the clip made above, so the null check shows that a failed
    // CopyRange clears the out parameter. The clip itself is still released through its holder.
    EXPECT_FALSE(m->CopyRange(0, 100, nullptr, nullptr, &out));
    EXPECT_EQ(out, nullptr);
}

TEST(Segment, CopyAndCompare)
{
    Held<CSegment> a(NewSegment(1, 2, 3, 4, 5, 1));
    a->SetKind(SEGMENT_KIND_OVERLAY);
    a->GetExtension()->timeA = 11;
    a->GetExtension()->ratio = 0.75;
    CTrackObj* out = nullptr;
    // Clone gives the copy an extension of its own: setting time A to 12 in the copy leaves 11 in
    // the source, and the two stop being equal.
    ASSERT_TRUE(a->Clone(&out));
    Held<CTrackObj> b(out);
    EXPECT_TRUE(a->IsEqual(b.ptr));
    CSegment* bs = nullptr;
    b->GetSegment(&bs);
    bs->GetExtension()->timeA = 12;
    EXPECT_FALSE(a->IsEqual(b.ptr));
    // A kind-2 record stored without its extension: the extensions are not compared.
    Bytes record = StoreArchive([&](CArchive& ar) { a->Serialize(ar); });
    // The first 48 bytes are everything before the extension, and the 32-bit value at 44 says
    // whether one follows. It is 1 in little-endian form, so clearing its low byte makes it 0. The
    // kind field at 4 still says overlay.
    record.resize(48);
    record[44] = 0;
    Held<CSegment> bare(new CSegment);
    ASSERT_EQ(LoadArchive(record, [&](CArchive& ar) { bare->Serialize(ar); }), -1);
    EXPECT_FALSE(bare->HasExtension());
    // Time A is 11 here and has no counterpart in the other segment. An extension takes part in
    // the comparison only when both sides have one.
    EXPECT_TRUE(a->IsEqual(bare.ptr));
    // CopyFrom a segment without an extension keeps the own one.
    bs->CopyFrom(*bare);
    EXPECT_EQ(bs->GetExtension()->timeA, 12);
    // A marker is never equal to a segment.
    Held<CMarker> m(NewMarker(1, SEGMENT_KIND_OVERLAY));
    EXPECT_FALSE(a->IsEqual(m.ptr));
    EXPECT_TRUE(a->IsBaseDifferent(m.ptr));
}

TEST(Segment, QueryInterfaceAnswersItsOwnInterfaceThenTheOwner)
{
    Held<CSegment> s(new CSegment);
    void* p = nullptr;
    ASSERT_EQ(s->QueryInterface(IID_ITrackRange, &p), S_OK);
    // The cast matters because an interface pointer need not have the same address as the object
    // when a class has several bases, and p is a plain void pointer.
    EXPECT_EQ(p, static_cast<ITrackRange*>(s.ptr));
    EXPECT_EQ(s->GetRefCount(), 2);
    // QueryInterface added a reference, as COM requires, so it is given back here; the holder
    // releases only the first one.
    s->Release();
    // p still has the earlier interface pointer, so the null check after this call shows that a
    // refused request clears it.
    EXPECT_EQ(s->QueryInterface(IID_ITrackMarker, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
}

// ---- Markers ----

TEST(Marker, PropertyWordFields)
{
    // The property word packs two fields: the low 12 bits and the high 20 bits. Setting the high
    // field to 3 gives 3 << 12 = 0x3000, and the low 0xABC is kept, so the word becomes 0x3ABC.
    Held<CMarker> m(NewMarker(5, MARKER_KIND_EFFECT, 0.0f, 0x00000ABC));
    EXPECT_EQ(m->IsActive(), FALSE);
    EXPECT_EQ(m->SetParam(TRACKMARKER_PARAM_HIGH20, 3), S_OK);
    EXPECT_EQ(m->GetPropertyWord(), 0x00003ABCu);
    LONG v = 0;
    EXPECT_EQ(m->GetParam(TRACKMARKER_PARAM_HIGH20, &v), S_OK);
    EXPECT_EQ(v, 3);
    EXPECT_EQ(m->GetParam(TRACKMARKER_PARAM_LOW12, &v), S_OK);
    EXPECT_EQ(v, 0xABC);
    // Values are cut to the width of their field: 0x1001 has 13 bits, so only 0x001 is stored and
    // the high field keeps its 3.
    EXPECT_EQ(m->SetParam(TRACKMARKER_PARAM_LOW12, 0x1001), S_OK);
    EXPECT_EQ(m->GetPropertyWord(), 0x00003001u);
    // -1 fills all 20 bits. Reading shifts without extending the sign, so it comes back as 0xFFFFF
    // and not as -1.
    EXPECT_EQ(m->SetParam(TRACKMARKER_PARAM_HIGH20, -1), S_OK);
    EXPECT_EQ(m->GetParam(TRACKMARKER_PARAM_HIGH20, &v), S_OK);
    EXPECT_EQ(v, 0xFFFFF); // unsigned
    EXPECT_EQ(m->SetParam(TRACKMARKER_PARAM_ZORDER, 9), S_OK);
    EXPECT_EQ(m->GetParam(TRACKMARKER_PARAM_ZORDER, &v), S_OK);
    EXPECT_EQ(v, 9);
    // This writes the whole word at once. With the word 0 the marker is active, while with 0xABC
    // at the start of the test it was not.
    EXPECT_EQ(m->SetParam(TRACKMARKER_PARAM_WORD, 0), S_OK);
    EXPECT_EQ(m->IsActive(), TRUE);
    EXPECT_EQ(m->GetParam(7, &v), E_FAIL);
    EXPECT_EQ(m->SetParam(11, 1), E_FAIL);
}

TEST(Marker, ValueAndLabelIds)
{
    Held<CMarker> m(new CMarker);
    EXPECT_EQ(m->SetValue(TRACKMARKER_VALUE_PARAM, 128.5f), S_OK);
    // Several ids read the same single float; ids not handled, such as 3, fail for both reading
    // and writing.
    for (int id : {1, 2, 7}) {
        float f = 0;
        EXPECT_EQ(m->GetValue(id, &f), S_OK) << id;
        EXPECT_EQ(f, 128.5f);
    }
    float f = 0;
    EXPECT_EQ(m->GetValue(3, &f), E_FAIL);
    EXPECT_EQ(m->SetValue(3, 1.0f), E_FAIL);
    // The note sign lies outside the basic plane and takes two UTF-16 units, so the label must
    // keep surrogate pairs whole.
    EXPECT_EQ(m->SetLabel(TRACKMARKER_LABEL_TEXT, CCVString(u"Drop \U0001F3B5")), S_OK);
    EXPECT_EQ(m->SetLabel(2, CCVString(u"x")), E_FAIL);
    CCVString label;
    EXPECT_EQ(m->GetLabel(TRACKMARKER_LABEL_TEXT, &label), S_OK);
    EXPECT_TRUE(label.Equals(u"Drop \U0001F3B5"));
    EXPECT_EQ(m->GetLabel(0, &label), E_FAIL);
    EXPECT_EQ(m->ReservedText(0, &label), E_NOTIMPL);
    LONG l = 0;
    EXPECT_EQ(m->ReservedOp(0, 0, &l), E_NOTIMPL);
}

// ---- Blob stream ----

TEST(BlobStream, TruncateMovesPositionsAndReadsStopAtTheEnd)
{
    CBlobStream blob(Bytes(32, 0xAA));
    BYTE buffer[10];
    blob.Read(buffer, 10);
    EXPECT_EQ(blob.GetReadPosition(), 10u);
    // Cutting the data to 2 bytes also pulls the read position back from 10 to 2. Otherwise it
    // would point past the end; now the next read finds nothing left and throws.
    blob.Truncate(2);
    EXPECT_EQ(blob.GetReadPosition(), 2u);
    EXPECT_THROW(blob.Read(buffer, 1), CBlobStreamException);

    // A read that runs out copies what is there before it throws.
    CBlobStream short3(Bytes{1, 2, 3});
    BYTE out[5] = {9, 9, 9, 9, 9};
    EXPECT_THROW(short3.Read(out, 5), CBlobStreamException);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[2], 3);
    EXPECT_EQ(out[3], 9);
}

TEST(BlobStream, WritesOverwriteThenAppend)
{
    CBlobStream blob;
    // Rewind reports failure when the stream holds no bytes.
    EXPECT_FALSE(blob.Rewind());
    blob.WriteDword(0x04030201);
    EXPECT_TRUE(blob.Rewind());
    blob.WriteWord(0x0605);
    // The word replaced bytes 0 and 1 of the first four. This value starts at position 2, so it
    // overwrites two more bytes and appends two, giving 6 bytes in all.
    blob.WriteDword(0x0A090807);
    Bytes bytes;
    blob.GetBytes(bytes);
    EXPECT_EQ(bytes, (Bytes{5, 6, 7, 8, 9, 10}));
    // Reading has its own position, still at the start although writing has reached the end.
    EXPECT_EQ(blob.ReadWord(), 0x0605);
    CBlobStream tail = CBlobStream::CBlobStreamFromPart(blob, 4);
    EXPECT_EQ(tail.GetSize(), 2u);
    EXPECT_EQ(tail.ReadWord(), 0x0A09);
    // A part that starts at the end or past it is an empty stream, not an error.
    EXPECT_EQ(CBlobStream::CBlobStreamFromPart(blob, 6).GetSize(), 0u);
    EXPECT_EQ(CBlobStream::CBlobStreamFromPart(blob, 60).GetSize(), 0u);
    EXPECT_EQ(CBlobStream::CBlobStreamFromBytes(bytes).Bytes(), bytes);
}

// ---- Archive forms ----

TEST(TrackObjArchive, MarkerRecordFieldByField)
{
    Held<CMarker> m(NewMarker(-123456789012LL, MARKER_KIND_LABEL, -3.5f, 0x1234, 17));
    m->SetZOrder(-2);
    m->SetLabel(TRACKMARKER_LABEL_TEXT, CCVString(u"A\u00E9"));
    const Bytes b = StoreArchive([&](CArchive& ar) { m->Serialize(ar); });
    // The sizes are the base fields (type, kind, id, z-order), then time, property word and value.
    // The label follows as an escape byte, a 2-byte mark, a length byte and two UTF-16 units.
    ASSERT_EQ(b.size(), 16u + 8 + 4 + 4 + 1 + 2 + 1 + 4);
    EXPECT_EQ(At<int32_t>(b, 0), TRACKOBJ_TYPE_MARKER);
    EXPECT_EQ(At<uint32_t>(b, 4), MARKER_KIND_LABEL);
    EXPECT_EQ(At<int32_t>(b, 8), 17);
    EXPECT_EQ(At<int32_t>(b, 12), -2);
    EXPECT_EQ(At<int64_t>(b, 16), -123456789012LL);
    EXPECT_EQ(At<uint32_t>(b, 24), 0x1234u);
    EXPECT_EQ(At<float>(b, 28), -3.5f);
    EXPECT_EQ(b[32], 0xFF); // the framework's wide-string marker, then the length 2
    EXPECT_EQ(b[35], 2);

    Held<CMarker> back(new CMarker);
    EXPECT_EQ(LoadArchive(b, [&](CArchive& ar) { back->Serialize(ar); }), -1);
    EXPECT_TRUE(back->IsEqual(m.ptr));
}

TEST(TrackObjArchive, SegmentRecordWithAndWithoutExtension)
{
    Held<CSegment> plain(NewSegment(10, 20, 30, 4, 5, TRACKRANGE_FLAG_REVERSED));
    Bytes b = StoreArchive([&](CArchive& ar) { plain->Serialize(ar); });
    // The base fields take 16 bytes, start, end and file offset 24, the flags 4, and the last 4
    // say whether an extension follows.
    ASSERT_EQ(b.size(), 16u + 24 + 4 + 4);
    EXPECT_EQ(At<int64_t>(b, 16), 10);
    EXPECT_EQ(At<int64_t>(b, 24), 20);
    EXPECT_EQ(At<int64_t>(b, 32), 30);
    EXPECT_EQ(At<uint32_t>(b, 40), 1u);
    EXPECT_EQ(At<int32_t>(b, 44), 0);

    Held<CSegment> overlay(NewSegment(10, 20, 30, 4, 5));
    overlay->SetKind(SEGMENT_KIND_OVERLAY);
    SEGMENT_EXTENSION* x = overlay->GetExtension();
    x->timeA = 99; // not stored
    x->timeB = -7;
    x->ratio = 1.5;
    // Each music time gets a different value (0.25, 1.25 and so on up to 6.25), so a swapped or
    // shifted index would show in the bytes.
    for (int i = 0; i < 7; ++i)
        x->musicTimes[i].SetMeasures(i + 0.25);
    b = StoreArchive([&](CArchive& ar) { overlay->Serialize(ar); });
    // The extension adds 16 reserved bytes, time B, the ratio and seven music times, 88 bytes in
    // all. Music time 3 is stored twice: at 56 inside the reserved bytes and again in its place in
    // the list that starts at 80.
    ASSERT_EQ(b.size(), 48u + 16 + 8 + 8 + 7 * 8);
    EXPECT_EQ(At<int32_t>(b, 44), 1);
    EXPECT_EQ(At<int64_t>(b, 48), 0);
    EXPECT_EQ(At<double>(b, 56), 2.25); // music time 3 in the reserved bytes
    EXPECT_EQ(At<int64_t>(b, 64), -7);
    EXPECT_EQ(At<double>(b, 72), 1.5);
    EXPECT_EQ(At<double>(b, 80 + 6 * 8), 6.25);

    // Loading over a plain segment creates the extension; loading the plain record frees it.
    Held<CSegment> back(new CSegment);
    EXPECT_EQ(LoadArchive(b, [&](CArchive& ar) { back->Serialize(ar); }), -1);
    ASSERT_TRUE(back->HasExtension());
    EXPECT_EQ(back->GetExtension()->timeA, 0);
    // Time A is not in the record and loads as 0, yet IsEqual compares it. It is set by hand so
    // that the comparison tests the stored fields.
    back->GetExtension()->timeA = 99;
    EXPECT_TRUE(back->IsEqual(overlay.ptr));
    const Bytes plainBytes = StoreArchive([&](CArchive& ar) { plain->Serialize(ar); });
    EXPECT_EQ(LoadArchive(plainBytes, [&](CArchive& ar) { back->Serialize(ar); }), -1);
    EXPECT_FALSE(back->HasExtension());
}

TEST(TrackObjArchive, RecordOfTheOtherClassOrCutShortThrows)
{
    Held<CMarker> m(NewMarker(1, 1));
    const Bytes b = StoreArchive([&](CArchive& ar) { m->Serialize(ar); });
    Held<CSegment> s(new CSegment);
    // The record begins with the object type, so a segment can refuse a marker's record before
    // reading fields laid out differently.
    EXPECT_EQ(LoadArchive(b, [&](CArchive& ar) { s->Serialize(ar); }), CArchiveException::badIndex);
    // Every shorter length is tried, from no bytes to one byte missing, so a cut inside any field,
    // the label included, must end in the same exception.
    for (size_t n = 0; n < b.size(); ++n) {
        Held<CMarker> back(new CMarker);
        EXPECT_EQ(LoadArchive(Bytes(b.begin(), b.begin() + n), [&](CArchive& ar) { back->Serialize(ar); }),
                  CArchiveException::endOfFile)
            << n;
    }
}

// ---- Chunk and blob forms ----

TEST(TrackObjChunk, MarkerChunkFieldByField)
{
    Held<CMarker> m(NewMarker(0x0102030405060708LL, MARKER_KIND_LABEL, 2.5f, 0xCAFE, 3));
    m->SetLabel(TRACKMARKER_LABEL_TEXT, CCVString(u"Hi"));
    const Bytes riff = WriteRiff([&](IRiffStream* w) { EXPECT_EQ(m->WriteChunk(w), S_OK); });
    const Bytes body = FirstChunkBody(riff);
    // The fixed record is 32 bytes. The label adds the two letters and a closing zero, 3 units of
    // 2 bytes, which is also why the label word at 24 is 3. A label word of 0 therefore means no
    // label at all.
    ASSERT_EQ(body.size(), 32u + 6);
    EXPECT_EQ(At<uint16_t>(body, 0), 32);
    EXPECT_EQ(At<uint16_t>(body, 2), 1);
    EXPECT_EQ(At<uint32_t>(body, 4), MARKER_KIND_LABEL);
    EXPECT_EQ(At<int64_t>(body, 8), 0x0102030405060708LL);
    EXPECT_EQ(At<uint32_t>(body, 16), 0xCAFEu);
    EXPECT_EQ(At<float>(body, 20), 2.5f);
    EXPECT_EQ(At<uint16_t>(body, 24), 3); // length + 1
    EXPECT_EQ(At<uint16_t>(body, 26), 0);
    EXPECT_EQ(At<uint32_t>(body, 28), 0u);
    EXPECT_EQ(At<uint16_t>(body, 32), u'H');
    EXPECT_EQ(At<uint16_t>(body, 36), 0);

    // Without a label: the record alone, label word 0.
    Held<CMarker> plain(NewMarker(5, MARKER_KIND_INTRO));
    const Bytes plainBody = FirstChunkBody(WriteRiff([&](IRiffStream* w) { plain->WriteChunk(w); }));
    ASSERT_EQ(plainBody.size(), 32u);
    EXPECT_EQ(At<uint16_t>(plainBody, 24), 0);
}

// Builds the 32 bytes of a marker record. The size argument only fills the first word and does not
// change how much is written, so a test can make the two disagree. The value is passed as raw bits
// because format 0 holds an integer there and format 1 a float.
Bytes MarkerRecord(WORD size, WORD format, DWORD kind, LONGLONG time, DWORD property, DWORD value, WORD labelWord)
{
    Bytes b;
    PutWord(b, size);
    PutWord(b, format);
    PutDword(b, kind);
    PutInt64(b, time);
    PutDword(b, property);
    PutDword(b, value);
    PutWord(b, labelWord);
    PutWord(b, 0);
    PutDword(b, 0);
    return b;
}

// Reads the first chunk of a form as a marker.
HRESULT ReadMarker(const Bytes& riffBytes, CMarker* m)
{
    // The form needs writable memory, and the copy is declared before the RIFF object so that it
    // outlives it.
    Bytes copy = riffBytes;
    CRiffFile riff;
    EXPECT_TRUE(riff.OpenMemory(copy.data(), UINT(copy.size())));
    IArchive* ar = nullptr;
    DWORD size = 0;
    EXPECT_TRUE(riff.OpenChunk(0, &ar, &size));
    return m->ReadChunk(ar, size);
}

// The same steps as ReadMarker for a segment. The result of ReadChunk is returned unchecked, so
// callers can expect success or damage.
HRESULT ReadSegment(const Bytes& riffBytes, CSegment* s)
{
    Bytes copy = riffBytes;
    CRiffFile riff;
    EXPECT_TRUE(riff.OpenMemory(copy.data(), UINT(copy.size())));
    IArchive* ar = nullptr;
    DWORD size = 0;
    EXPECT_TRUE(riff.OpenChunk(0, &ar, &size));
    return s->ReadChunk(ar, size);
}

// The kind decides how a stored integer is scaled: for kind 0x100, -350 is divided by 100 and
// gives -3.5, while for 0x100000, 128000 is divided by 1000 and gives 128. Kinds without a scaled
// value give 0 whatever was stored.
struct IntValueCase {
    DWORD kind;
    int32_t stored;
    float expected;
};

class MarkerIntValue : public ::testing::TestWithParam<IntValueCase> {};

TEST_P(MarkerIntValue, OlderRecordsKeepValuesAsScaledIntegers)
{
    const IntValueCase& c = GetParam();
    Held<CMarker> m(new CMarker);
    // The format word 0 selects the integer reading; records written now have 1 there and store
    // the float directly.
    ASSERT_EQ(ReadMarker(RiffWithChunk("TRKM", MarkerRecord(32, 0, c.kind, 44, 0, DWORD(c.stored), 0)), m.ptr), S_OK);
    EXPECT_EQ(m->GetValueFloat(), c.expected);
    EXPECT_EQ(m->GetKind(), c.kind);
    EXPECT_EQ(m->GetTimeValue(), 44);
}

INSTANTIATE_TEST_SUITE_P(Kinds, MarkerIntValue,
                         ::testing::Values(IntValueCase{0x100, -350, -3.5f}, IntValueCase{0x40000, 1250, 12.5f},
                                           IntValueCase{0x100000, 128000, 128.0f},
                                           IntValueCase{0x2000000, 500, 0.5f}, IntValueCase{MARKER_KIND_LABEL, 77, 0.0f},
                                           IntValueCase{MARKER_KIND_INTRO, -5, 0.0f}));

TEST(TrackObjChunk, MarkerLabelIsReadOnlyFromACurrentSizeRecord)
{
    // The size word says 40 instead of 32. The label word and the units "ab" with their closing
    // zero are present, but the label is skipped and the read still succeeds.
    Bytes body = MarkerRecord(40, 1, MARKER_KIND_LABEL, 1, 0, 0, 3);
    for (char16_t u : {u'a', u'b', u'\0'})
        PutWord(body, u);
    Held<CMarker> m(new CMarker);
    ASSERT_EQ(ReadMarker(RiffWithChunk("TRKM", body), m.ptr), S_OK);
    EXPECT_TRUE(m->GetLabelText().IsEmpty());
}

// The name becomes the end of the test's name, so it must be unique within its suite and hold only
// letters, digits or underscores.
struct DamagedCase {
    const char* name;
    Bytes body;
};

class DamagedMarker : public ::testing::TestWithParam<DamagedCase> {};

TEST_P(DamagedMarker, FailsAndLeavesTheMarkerAlone)
{
    // The marker starts with values of its own, so a reader that assigned fields before checking
    // the whole record would be caught by the checks below.
    Held<CMarker> m(NewMarker(9, MARKER_KIND_OUTRO, 1.0f));
    EXPECT_EQ(ReadMarker(RiffWithChunk("TRKM", GetParam().body), m.ptr), TRACKOBJ_E_DAMAGED);
    EXPECT_EQ(m->GetTimeValue(), 9);
    EXPECT_EQ(m->GetKind(), DWORD(MARKER_KIND_OUTRO));
}

// The label word and the units are given separately, so a test can claim more or fewer units than
// really follow.
Bytes WithLabel(WORD labelWord, std::initializer_list<char16_t> units)
{
    Bytes b = MarkerRecord(32, 1, MARKER_KIND_LABEL, 1, 0, 0, labelWord);
    for (char16_t u : units)
        PutWord(b, u);
    return b;
}

// The label cases each break one rule. Word 3 needs 6 bytes where only 4 follow, and 0xFFFF needs
// far more than the chunk has. With word 2 the counted units are "ab", so the zero further on does
// not count as the end.
INSTANTIATE_TEST_SUITE_P(
    Records, DamagedMarker,
    ::testing::Values(DamagedCase{"empty", {}}, DamagedCase{"shortRecord", Bytes(31, 0)},
                      DamagedCase{"labelPastChunk", WithLabel(3, {u'a', u'b'})},
                      DamagedCase{"hugeLabelWord", WithLabel(0xFFFF, {u'a', u'\0'})},
                      DamagedCase{"labelWithoutEnd", WithLabel(2, {u'a', u'b', u'c', u'\0'})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TrackObjChunk, ShorterLabelThanItsWordIsAccepted)
{
    Held<CMarker> m(new CMarker);
    // The word counts 4 units and the last of them is zero, so the record is valid. The text ends
    // at the first zero, and the "x" behind it is dropped.
    ASSERT_EQ(ReadMarker(RiffWithChunk("TRKM", WithLabel(4, {u'a', u'\0', u'x', u'\0'})), m.ptr), S_OK);
    EXPECT_TRUE(m->GetLabelText().Equals(u"a"));
}

TEST(TrackObjChunk, OverlaySegmentIsMainLegacyAndExtensionRecords)
{
    Held<CSegment> s(NewSegment(-5, 1000000, 250, 8, 1, TRACKRANGE_FLAG_REVERSED));
    s->SetKind(SEGMENT_KIND_OVERLAY);
    s->GetExtension()->musicTimes[2].SetMeasures(-3.25);
    s->GetExtension()->ratio = 0.8;
    s->GetExtension()->timeB = 3; // not in the chunk
    const Bytes body = FirstChunkBody(WriteRiff([&](IRiffStream* w) { EXPECT_EQ(s->WriteChunk(w), S_OK); }));
    // Three records follow each other: the main one of 32 bytes, a legacy one that is only its own
    // 2-byte size word, and the extension of 2 + 4 + 4 + 8 = 18 bytes.
    ASSERT_EQ(body.size(), 32u + 2 + 18);
    EXPECT_EQ(At<uint16_t>(body, 0), 32);
    // In a segment's record this word holds the flags, here the reversed bit, where a marker's
    // record has its format.
    EXPECT_EQ(At<uint16_t>(body, 2), 1);
    EXPECT_EQ(At<uint32_t>(body, 4), 2u);
    EXPECT_EQ(At<int64_t>(body, 8), -5);
    EXPECT_EQ(At<int64_t>(body, 16), 1000000);
    EXPECT_EQ(At<int64_t>(body, 24), 250);
    EXPECT_EQ(At<uint16_t>(body, 32), 2);
    EXPECT_EQ(At<uint16_t>(body, 34), 18);
    // Music time 3 is split into whole measures and a fraction. -3.25 is cut toward zero, giving
    // -3 and -0.25, so both parts have the same sign and simply add up again on reading.
    EXPECT_EQ(At<int32_t>(body, 36), -3);
    EXPECT_EQ(At<float>(body, 40), -0.25f);
    EXPECT_EQ(At<double>(body, 44), 0.8);

    Held<CSegment> back(new CSegment);
    ASSERT_EQ(ReadSegment(RiffWithChunk("TRKS", body), back.ptr), S_OK);
    ASSERT_TRUE(back->HasExtension());
    EXPECT_EQ(back->GetExtension()->musicTimes[2].GetMeasures(), -3.25);
    EXPECT_EQ(back->GetExtension()->ratio, 0.8);
    EXPECT_EQ(back->GetStartTime(), -5);
    EXPECT_EQ(back->GetFlagsWord(), 1u);
    EXPECT_EQ(back->GetId(), -1); // ids are not part of the chunk

    // The blob form is the chunk body.
    CBlobStream blob;
    s->WriteRecord(blob);
    EXPECT_EQ(blob.Bytes(), body);
    Held<CSegment> fromBlob(new CSegment);
    CBlobStream in(body);
    ASSERT_EQ(fromBlob->ReadRecord(in), S_OK);
    CBlobStream again;
    // Writing the loaded segment again must give the same bytes, which shows that reading loses
    // none of the fields the record holds.
    fromBlob->WriteRecord(again);
    EXPECT_EQ(again.Bytes(), body);
}

TEST(TrackObjChunk, PlainSegmentIsTheMainRecordOnly)
{
    Held<CSegment> s(NewSegment(1, 2, 3));
    const Bytes body = FirstChunkBody(WriteRiff([&](IRiffStream* w) { s->WriteChunk(w); }));
    EXPECT_EQ(body.size(), 32u);
    Held<CSegment> back(new CSegment);
    ASSERT_EQ(ReadSegment(RiffWithChunk("TRKS", body), back.ptr), S_OK);
    // Ids and z-orders are not compared away here: both segments have the defaults, so the fields
    // missing from the chunk agree as well.
    EXPECT_TRUE(back->IsEqual(s.ptr));
    EXPECT_FALSE(back->HasExtension());
}

// Builds the 32 bytes of a segment's main record with flags 0. As in MarkerRecord, the size
// argument fills only the size word.
Bytes MainRecord(WORD size, DWORD kind, LONGLONG start, LONGLONG end, LONGLONG offset)
{
    Bytes b;
    PutWord(b, size);
    PutWord(b, 0);
    PutDword(b, kind);
    PutInt64(b, start);
    PutInt64(b, end);
    PutInt64(b, offset);
    return b;
}

TEST(TrackObjChunk, OverlayRecordsEndingEarlyKeepAFreshExtension)
{
    // Only the main record.
    Held<CSegment> s(new CSegment);
    ASSERT_EQ(ReadSegment(RiffWithChunk("TRKS", MainRecord(32, 2, 0, 100, 0)), s.ptr), S_OK);
    ASSERT_TRUE(s->HasExtension());
    EXPECT_EQ(s->GetExtension()->ratio, 1.0);

    // An extension record cut after music time 3: the ratio stays fresh.
    Bytes body = MainRecord(32, 2, 0, 100, 0);
    // This is the empty legacy record, only its own size word. It must be there, since the reader
    // expects it between the main record and the extension.
    PutWord(body, 2);
    // The record claims 18 bytes but only 10 follow, this word included. The whole part 5 and the
    // fraction 0.5 are complete and give 5.5; the ratio is missing and keeps its default.
    PutWord(body, 18);
    PutDword(body, 5);
    PutFloat(body, 0.5f);
    Held<CSegment> t(new CSegment);
    ASSERT_EQ(ReadSegment(RiffWithChunk("TRKS", body), t.ptr), S_OK);
    EXPECT_EQ(t->GetExtension()->musicTimes[2].GetMeasures(), 5.5);
    EXPECT_EQ(t->GetExtension()->ratio, 1.0);
}

TEST(TrackObjChunk, OlderLegacyRecordGivesTimeAAndTheRatio)
{
    Bytes body = MainRecord(32, 2, 1000, 3000, 0);
    // The older legacy record is 64 bytes: the size word, 6 filler bytes, five 64-bit values and
    // 16 more filler bytes. The ratio is not stored but worked out as segment length over source
    // length, (3000 - 1000) / 4000 = 0.5.
    PutWord(body, 64);
    body.insert(body.end(), 6, 0);
    PutInt64(body, 0);
    PutInt64(body, 0);
    PutInt64(body, 4000); // source length
    PutInt64(body, 777);  // time A
    PutInt64(body, 0);
    body.insert(body.end(), 16, 0);
    Held<CSegment> s(new CSegment);
    ASSERT_EQ(ReadSegment(RiffWithChunk("TRKS", body), s.ptr), S_OK);
    EXPECT_EQ(s->GetExtension()->timeA, 777);
    EXPECT_EQ(s->GetExtension()->ratio, 0.5);
    // An extension record after it overrides the ratio.
    PutWord(body, 18);
    PutDword(body, 1);
    PutFloat(body, 0.0f);
    PutDouble(body, 2.0);
    Held<CSegment> t(new CSegment);
    ASSERT_EQ(ReadSegment(RiffWithChunk("TRKS", body), t.ptr), S_OK);
    EXPECT_EQ(t->GetExtension()->ratio, 2.0);
    EXPECT_EQ(t->GetExtension()->musicTimes[2].GetMeasures(), 1.0);
}

TEST(TrackObjChunk, ShorterMainRecordKeepsDefaults)
{
    Bytes body = MainRecord(32, 1, 10, 20, 30);
    // With 24 bytes the record ends right after the end time. The 30 is still in the chunk, but a
    // plain segment reads nothing after its main record, so the offset keeps its default 0.
    body[0] = 24; // size word: the file offset is not part of the record
    Held<CSegment> s(new CSegment);
    ASSERT_EQ(ReadSegment(RiffWithChunk("TRKS", body), s.ptr), S_OK);
    EXPECT_EQ(s->GetEndTime(), 20);
    EXPECT_EQ(s->GetFileOffset(), 0);
}

class DamagedSegment : public ::testing::TestWithParam<DamagedCase> {};

TEST_P(DamagedSegment, Fails)
{
    Held<CSegment> s(new CSegment);
    EXPECT_EQ(ReadSegment(RiffWithChunk("TRKS", GetParam().body), s.ptr), TRACKOBJ_E_DAMAGED);
    // The same bytes also go through the blob reader, so both ways of loading must refuse the same
    // damage.
    CBlobStream blob(GetParam().body);
    Held<CSegment> b(new CSegment);
    EXPECT_EQ(b->ReadRecord(blob), TRACKOBJ_E_DAMAGED);
}

Bytes Cut(Bytes b, size_t n)
{
    b.resize(n);
    return b;
}

// A size word below 2 could not even cover itself, and a main record must be there in full, so 31
// of 32 bytes fail. This is stricter than for the later records, where an early end leaves
// defaults.
INSTANTIATE_TEST_SUITE_P(Records, DamagedSegment,
                         ::testing::Values(DamagedCase{"empty", {}}, DamagedCase{"oneByte", {32}},
                                           DamagedCase{"sizeZero", MainRecord(0, 1, 1, 2, 3)},
                                           DamagedCase{"sizeOne", MainRecord(1, 1, 1, 2, 3)},
                                           DamagedCase{"cutMain", Cut(MainRecord(32, 1, 1, 2, 3), 31)},
                                           DamagedCase{"sizePastChunk", MainRecord(0xFFFF, 2, 1, 2, 3)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TrackObjChunk, HugeChunkIsReadOnlyAsFarAsTheRecordsReach)
{
    // A megabyte of trailing bytes after a plain record: read, not buffered whole.
    Bytes body = MainRecord(32, 1, 1, 2, 3);
    // The filler would make a nonsense legacy size if it were parsed. The kind is plain, so
    // reading stops after the 32 bytes of the main record.
    body.resize(1 << 20, 0x55);
    Held<CSegment> s(new CSegment);
    ASSERT_EQ(ReadSegment(RiffWithChunk("TRKS", body), s.ptr), S_OK);
    EXPECT_EQ(s->GetFileOffset(), 3);
}

TEST(TrackObjChunk, WriteFailsOnAClosedStream)
{
    // This form was never created or opened, so no chunk can be started in it. A null stream is
    // told apart by its own error code.
    CRiffFile closed;
    Held<CSegment> s(new CSegment);
    Held<CMarker> m(new CMarker);
    EXPECT_EQ(s->WriteChunk(&closed), E_FAIL);
    EXPECT_EQ(m->WriteChunk(&closed), E_FAIL);
    EXPECT_EQ(s->WriteChunk(nullptr), E_POINTER);
}

} // namespace
