// Helpers of the track object, container, layer and template tests: hand-made objects, a
// readable picture of a container, and the archive and RIFF forms written into memory.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <vector>

#include "Archive.h"
#include "CMarker.h"
#include "CRiffFile.h"
#include "CSegment.h"
#include "CTrackObjContainer.h"
#include "RiffTypes.h"

namespace trackobjtest {

using Bytes = std::vector<BYTE>;

// One object as the tests describe it. Markers use start == end == time and offset 0.
struct Obj {
    int type;
    DWORD kind;
    LONGLONG start;
    LONGLONG end;
    LONGLONG offset;
    LONG id;
    LONG z = TRACKOBJ_DEFAULT_ZORDER;
    DWORD property = 0; // markers

    bool operator==(const Obj& o) const
    {
        return type == o.type && kind == o.kind && start == o.start && end == o.end && offset == o.offset &&
               id == o.id && z == o.z && property == o.property;
    }
};

inline std::ostream& operator<<(std::ostream& os, const Obj& o)
{
    return os << (o.type == TRACKOBJ_TYPE_SEGMENT ? "S" : "M") << "{kind " << std::hex << o.kind << std::dec << ", "
              << o.start << ".." << o.end << ", offset " << o.offset << ", id " << o.id << ", z " << o.z << ", property "
              << o.property << "}";
}

inline Obj Seg(LONGLONG start, LONGLONG end, LONGLONG offset = 0, LONG id = -1, DWORD kind = SEGMENT_KIND_PLAIN)
{
    return {TRACKOBJ_TYPE_SEGMENT, kind, start, end, offset, id};
}

inline Obj SegZ(LONGLONG start, LONGLONG end, LONG z, LONG id, LONGLONG offset = 0)
{
    return {TRACKOBJ_TYPE_SEGMENT, SEGMENT_KIND_PLAIN, start, end, offset, id, z};
}

inline Obj Mark(LONGLONG time, DWORD kind, LONG id = -1, DWORD property = 0)
{
    return {TRACKOBJ_TYPE_MARKER, kind, time, time, 0, id, TRACKOBJ_DEFAULT_ZORDER, property};
}

// A new segment (count 1).
inline CSegment* NewSegment(LONGLONG start, LONGLONG end, LONGLONG offset = 0, LONG id = -1, LONG zOrder = -1,
                            DWORD flags = 0)
{
    CSegment* s = new CSegment;
    s->SetRange(start, end);
    s->SetFileOffset(offset);
    s->SetId(id);
    if (zOrder != -1)
        s->SetZOrder(zOrder);
    s->SetFlags(flags);
    s->SetFileOffset(offset); // SetFlags moved it for a reversed segment
    return s;
}

// A new marker (count 1).
inline CMarker* NewMarker(LONGLONG time, DWORD kind, float value = 0.0f, DWORD property = 0, LONG id = -1)
{
    CMarker* m = new CMarker(time, kind);
    m->SetValueFloat(value);
    m->SetPropertyWord(property);
    m->SetId(id);
    return m;
}

inline void Add(CTrackObjContainer& c, CTrackObj* obj)
{
    ASSERT_EQ(c.Append(obj), S_OK);
}

inline void Fill(CTrackObjContainer& c, const std::vector<Obj>& objs)
{
    for (const Obj& o : objs) {
        if (o.type == TRACKOBJ_TYPE_SEGMENT) {
            CSegment* s = NewSegment(o.start, o.end, o.offset, o.id, o.z);
            s->SetKind(o.kind);
            Add(c, s);
        } else {
            CMarker* m = NewMarker(o.start, o.kind, 0.0f, o.property, o.id);
            m->SetZOrder(o.z);
            Add(c, m);
        }
    }
}

inline std::vector<Obj> Picture(const CTrackObjContainer& c)
{
    std::vector<Obj> out;
    for (LONG i = 0; i < c.GetCount(); ++i) {
        CTrackObj* obj = c.GetAt(i);
        CSegment* s = nullptr;
        CMarker* m = nullptr;
        const LONGLONG offset = obj->GetSegment(&s) ? s->GetFileOffset() : 0;
        const DWORD property = obj->GetMarker(&m) ? m->GetPropertyWord() : 0;
        out.push_back({obj->GetType(), obj->GetKind(), obj->GetStartTime(), obj->GetEndTime(), offset, obj->GetId(),
                       obj->GetZOrder(), property});
    }
    return out;
}

// The bytes an archive body stores.
inline Bytes StoreArchive(const std::function<void(CArchive&)>& body)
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

// Loads bytes through body. Returns -1 when it loaded, else the CArchiveException's cause.
inline int LoadArchive(Bytes bytes, const std::function<void(CArchive&)>& body)
{
    CMemFile file(bytes.empty() ? nullptr : bytes.data(), UINT(bytes.size()));
    CArchive ar(&file, CArchive::load);
    try {
        body(ar);
    } catch (const CArchiveException& e) {
        ar.Abort();
        return e.m_cause;
    }
    ar.Close();
    return -1;
}

// A RIFF form "TEST" in memory filled by body, ascended and copied out.
inline Bytes WriteRiff(const std::function<void(IRiffStream*)>& body, const char (&form)[5] = "TEST")
{
    DWORD formType = CvFourCC(form);
    CRiffFile riff;
    EXPECT_TRUE(riff.CreateInMemory(&formType));
    body(&riff);
    while (riff.Ascend()) {
    }
    Bytes out(size_t(riff.GetLength()));
    EXPECT_TRUE(riff.CopyTo(out.data(), UINT(out.size())));
    return out;
}

// A form holding one chunk with the given body.
inline Bytes RiffWithChunk(const char (&id)[5], const Bytes& body)
{
    return WriteRiff([&](IRiffStream* w) {
        IArchive* ar = nullptr;
        ASSERT_TRUE(w->CreateChunk(CvFourCC(id), &ar));
        if (!body.empty())
            ar->Write(body.data(), UINT(body.size()));
        w->CloseChunk();
    });
}

// Little-endian field writers for hand-made records.
inline void PutWord(Bytes& b, WORD v)
{
    b.push_back(BYTE(v));
    b.push_back(BYTE(v >> 8));
}
inline void PutDword(Bytes& b, DWORD v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(BYTE(v >> (8 * i)));
}
inline void PutInt64(Bytes& b, LONGLONG v)
{
    for (int i = 0; i < 8; ++i)
        b.push_back(BYTE(std::uint64_t(v) >> (8 * i)));
}
inline void PutFloat(Bytes& b, float v)
{
    DWORD d;
    std::memcpy(&d, &v, 4);
    PutDword(b, d);
}
inline void PutDouble(Bytes& b, double v)
{
    std::uint64_t d;
    std::memcpy(&d, &v, 8);
    PutInt64(b, LONGLONG(d));
}

template <class T>
T At(const Bytes& b, size_t offset)
{
    T v;
    std::memcpy(&v, b.data() + offset, sizeof(T));
    return v;
}

// The body of the first chunk of a RIFF form written by WriteRiff (12-byte form header, then
// the chunk's 8-byte header).
inline Bytes FirstChunkBody(const Bytes& riff)
{
    const DWORD size = At<DWORD>(riff, 16);
    return Bytes(riff.begin() + 20, riff.begin() + 20 + size);
}

} // namespace trackobjtest
