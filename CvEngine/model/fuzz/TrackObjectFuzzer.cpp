// Feeds arbitrary bytes to the readers of track objects, object containers, layer containers
// and track templates. The first byte chooses the form of the rest:
//   0 - a segment's TRKS record as a blob;
//   1 - a RIFF container: object chunks at the form level and in every list, the TKLY layers
//       (in both the current and the older single-layer layout) and the TKTM template;
//   2 - a framework archive, read from the start as an object container, as a layer
//       container and as a template.
// Beside not crashing, whatever a reader accepts must write back out, and its own output must
// read back and write again to the same bytes. (The chunk form keeps music time 3 as a whole
// number and a float fraction; a first write may normalise that pair, so the comparison is
// between the second and the third write.)
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <new>
#include <vector>

#include "Archive.h"
#include "CBlobStream.h"
#include "CRiffFile.h"
#include "CSegment.h"
#include "CTrackLayerContainer.h"
#include "CTrackObjContainer.h"
#include "CTrackTemplate.h"
#include "RiffTypes.h"

namespace {

using Bytes = std::vector<BYTE>;

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

// ---- Blob form ----

Bytes RecordOf(const CSegment& s)
{
    CBlobStream out;
    s.WriteRecord(out);
    return out.Bytes();
}

void FuzzBlob(const BYTE* data, size_t size)
{
    CSegment* first = new CSegment;
    CBlobStream in(data, size);
    if (SUCCEEDED(first->ReadRecord(in))) {
        Bytes written = RecordOf(*first);
        Bytes previous;
        for (int round = 0; round < 2; ++round) {
            CSegment* next = new CSegment;
            CBlobStream again(written);
            Check(next->ReadRecord(again) == S_OK);
            previous = written;
            written = RecordOf(*next);
            next->Release();
        }
        Check(written == previous);
    }
    first->Release();
}

// ---- RIFF form ----

Bytes WriteForm(const std::function<HRESULT(IRiffStream*)>& body)
{
    DWORD formType = CvFourCC("FUZZ");
    CRiffFile riff;
    Check(riff.CreateInMemory(&formType) != FALSE);
    Check(SUCCEEDED(body(&riff)));
    while (riff.Ascend()) {
    }
    Bytes out(size_t(riff.GetLength()));
    Check(riff.CopyTo(out.data(), UINT(out.size())) != FALSE);
    return out;
}

// Writes the value read from the input, then twice reads the last output into a fresh value
// (made by make, which returns the value's read and write) and writes it again; the last two
// outputs must be equal.
template <class T>
void CheckRiffRoundTrip(const std::function<HRESULT(IRiffStream*)>& writeInput,
                        const std::function<HRESULT(T&, IRiffStream*)>& read,
                        const std::function<HRESULT(T&, IRiffStream*)>& write, const std::function<T*()>& make)
{
    Bytes written = WriteForm(writeInput);
    Bytes previous;
    for (int round = 0; round < 2; ++round) {
        T* next = make();
        CRiffFile reader;
        Check(reader.OpenMemory(written.data(), UINT(written.size())) != FALSE);
        Check(read(*next, &reader) == S_OK);
        previous = written;
        written = WriteForm([&](IRiffStream* w) { return write(*next, w); });
        next->Release();
    }
    Check(written == previous);
}

// The containers are plain objects; these give them the Release the template has.
struct ObjectsHolder : CTrackObjContainer {
    void Release() { delete this; }
};
struct LayersHolder : CTrackLayerContainer {
    void Release() { delete this; }
};

void CheckObjects(CTrackObjContainer& objects)
{
    CheckRiffRoundTrip<ObjectsHolder>([&](IRiffStream* w) { return objects.WriteChunks(w); },
                                      [](ObjectsHolder& c, IRiffStream* r) { return c.ReadChunks(r); },
                                      [](ObjectsHolder& c, IRiffStream* w) { return c.WriteChunks(w); },
                                      [] { return new ObjectsHolder; });
}

void ReadObjectsEverywhere(CRiffFile& riff, int depth)
{
    CTrackObjContainer objects;
    if (objects.ReadChunks(&riff) == S_OK)
        CheckObjects(objects);
    if (depth >= 4)
        return;
    DWORD id = 0;
    for (int n = 0; riff.GetChildId(n, &id); ++n) {
        Check(riff.Descend(n) != FALSE);
        ReadObjectsEverywhere(riff, depth + 1);
        Check(riff.Ascend() != FALSE);
    }
}

void FuzzRiff(const BYTE* data, size_t size)
{
    // OpenMemory reads the block in place: an exact-size copy lets the address sanitizer see
    // any read past its end.
    Bytes block(data, data + size);
    CRiffFile riff;
    if (!riff.OpenMemory(block.empty() ? nullptr : block.data(), UINT(block.size())))
        return;

    ReadObjectsEverywhere(riff, 0);

    for (DWORD version : {TRACKLAYERS_VERSION_NOLAYERS, DWORD(0x50000)}) {
        CTrackLayerContainer layers;
        if (layers.LoadRiff(&riff, version) != S_OK)
            continue;
        CheckRiffRoundTrip<LayersHolder>([&](IRiffStream* w) { return layers.SaveRiff(w, FALSE, FALSE); },
                                         [](LayersHolder& l, IRiffStream* r) { return l.LoadRiff(r, 0x50000); },
                                         [](LayersHolder& l, IRiffStream* w) { return l.SaveRiff(w, FALSE, FALSE); },
                                         [] { return new LayersHolder; });
    }

    CTrackTemplate* templ = new CTrackTemplate;
    if (templ->LoadRiff(&riff) == S_OK) {
        CheckRiffRoundTrip<CTrackTemplate>([&](IRiffStream* w) { return templ->SaveRiff(w); },
                                           [](CTrackTemplate& t, IRiffStream* r) { return t.LoadRiff(r); },
                                           [](CTrackTemplate& t, IRiffStream* w) { return t.SaveRiff(w); },
                                           [] { return new CTrackTemplate; });
    }
    templ->Release();
}

// ---- Archive form ----

template <class T>
Bytes Store(T& value)
{
    CMemFile file;
    {
        CArchive ar(&file, CArchive::store);
        value.Serialize(ar);
        ar.Close();
    }
    return Bytes(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

// Loads the bytes into value; false when the archive refused them.
template <class T>
bool Load(T& value, const BYTE* data, size_t size)
{
    Bytes copy(data, data + size);
    CMemFile file(copy.empty() ? nullptr : copy.data(), UINT(copy.size()));
    CArchive ar(&file, CArchive::load);
    try {
        value.Serialize(ar);
    } catch (const CException&) {
        ar.Abort();
        return false;
    }
    ar.Close();
    return true;
}

template <class T>
void FuzzArchiveAs(const BYTE* data, size_t size, const std::function<T*()>& make)
{
    T* value = make();
    if (Load(*value, data, size)) {
        const Bytes stored = Store(*value);
        T* back = make();
        Check(Load(*back, stored.data(), stored.size()));
        Check(Store(*back) == stored);
        back->Release();
    }
    value->Release();
}

void FuzzArchive(const BYTE* data, size_t size)
{
    FuzzArchiveAs<ObjectsHolder>(data, size, [] { return new ObjectsHolder; });
    FuzzArchiveAs<LayersHolder>(data, size, [] { return new LayersHolder; });
    FuzzArchiveAs<CTrackTemplate>(data, size, [] { return new CTrackTemplate; });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 0x1000000)
        return 0;
    const BYTE* payload = data + 1;
    const size_t payloadSize = size - 1;
    switch (data[0] % 3) {
    case 0:
        FuzzBlob(payload, payloadSize);
        break;
    case 1:
        FuzzRiff(payload, payloadSize);
        break;
    default:
        FuzzArchive(payload, payloadSize);
        break;
    }
    return 0;
}
