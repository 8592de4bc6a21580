// Mix files laid out by hand, byte by byte, for the tests that read files as the writer does not
// make them (older versions, damaged files) or check the writer's bytes: RIFF chunks and lists
// and the bodies of the track, marker, segment, global and version records.
#pragma once

#include <string>
#include <vector>

#include "CMarker.h"
#include "CSegment.h"
#include "TrackObjTestUtil.h"

namespace trackobjtest {

// A chunk (id, size, body, pad byte) and a list (LIST, size, type, children).
inline Bytes Chunk(const char (&id)[5], const Bytes& body)
{
    Bytes b(id, id + 4);
    PutDword(b, DWORD(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    if (body.size() % 2)
        b.push_back(0);
    return b;
}

inline Bytes List(const char* head, const char (&type)[5], const std::vector<Bytes>& children)
{
    Bytes content(type, type + 4);
    for (const Bytes& c : children)
        content.insert(content.end(), c.begin(), c.end());
    Bytes b(head, head + 4);
    PutDword(b, DWORD(content.size()));
    b.insert(b.end(), content.begin(), content.end());
    return b;
}

inline Bytes Utf16z(const std::u16string& s)
{
    Bytes b;
    for (char16_t c : s)
        PutWord(b, WORD(c));
    PutWord(b, 0);
    return b;
}

// Chunk bodies laid out by hand from the record tables.
inline Bytes TrkhBody(LONG tempoX1000, DWORD style, DWORD mode = 0, DWORD blend = 1, LONG lane1 = -2,
                      LONG lane2 = 0)
{
    Bytes b;
    PutWord(b, 56);
    PutWord(b, 0);
    PutDword(b, 0);
    b.insert(b.end(), 16, 0); // music file id
    PutDword(b, DWORD(tempoX1000));
    PutDword(b, 0);           // aux value
    PutDword(b, style);
    PutDword(b, mode);
    PutFloat(b, 0.0f);        // key adjustment
    PutDword(b, blend);
    PutDword(b, DWORD(lane1));
    PutDword(b, DWORD(lane2));
    return b;
}

inline Bytes TrkmBody(DWORD kind, LONGLONG time, DWORD property, float value, const std::u16string& label = u"")
{
    Bytes b;
    PutWord(b, 32);
    PutWord(b, 1); // the value is a float
    PutDword(b, kind);
    PutInt64(b, time);
    PutDword(b, property);
    PutFloat(b, value);
    PutWord(b, label.empty() ? 0 : WORD(label.size() + 1));
    PutWord(b, 0);
    PutDword(b, 0);
    if (!label.empty()) {
        const Bytes text = Utf16z(label);
        b.insert(b.end(), text.begin(), text.end());
    }
    return b;
}

// A kind-1 segment is its main record; a kind-2 one adds the legacy record (legacy, its size
// word first; empty: the 2-byte empty record) and the extension (music time 3 as whole
// measures and fraction, then the ratio).
inline Bytes TrksBody(DWORD kind, LONGLONG start, LONGLONG end, LONGLONG offset, LONG measures = 0,
                      float fraction = 0.0f, double ratio = 1.0, const Bytes& legacy = {})
{
    Bytes b;
    PutWord(b, 32);
    PutWord(b, 0); // flags
    PutDword(b, kind);
    PutInt64(b, start);
    PutInt64(b, end);
    PutInt64(b, offset);
    if (kind == SEGMENT_KIND_OVERLAY) {
        if (legacy.empty())
            PutWord(b, 2);
        else
            b.insert(b.end(), legacy.begin(), legacy.end());
        PutWord(b, 18);
        PutDword(b, DWORD(measures));
        PutFloat(b, fraction);
        PutDouble(b, ratio);
    }
    return b;
}

inline Bytes GlblList(float gain)
{
    Bytes gbin;
    PutWord(gbin, 8);
    PutWord(gbin, 0);
    PutFloat(gbin, gain);
    return List("LIST", "GLBL", {Chunk("GBIN", gbin)});
}

inline Bytes CvvrChunk(DWORD version)
{
    Bytes cvvr;
    PutWord(cvvr, 12);
    PutWord(cvvr, 0);
    PutDword(cvvr, version);
    PutDword(cvvr, 0x40001);
    return Chunk("CVVR", cvvr);
}

} // namespace trackobjtest
