// The seed inputs of the track object fuzz target, made with the writers: every form the
// readers take (segment blobs, RIFF object chunks with TKLY and TKTM lists, archives of
// containers, layers and templates), whole, cut short and with damaged counts and sizes.
// The test checks that each seed reads as its kind promises. With CV_WRITE_TRACKOBJECT_SEEDS
// set to a folder it also writes the seeds there (the corpus under fuzz/corpus/trackobjects
// was made that way).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CBlobStream.h"
#include "CRiffFile.h"
#include "CTrackLayerContainer.h"
#include "CTrackTemplate.h"
#include "TrackObjTestUtil.h"

namespace {

using namespace trackobjtest;

// The value becomes the first byte of each seed file written out, so a renumbered form would no
// longer match files written before.
enum SeedForm : BYTE { kBlob = 0, kRiff = 1, kArchive = 2 };

struct Seed {
    // It doubles as the file name when seeds are written, so it must be unique and valid in a
    // path: a duplicate would overwrite the earlier file.
    std::string name;
    SeedForm form;
    // Holds only the input for the readers. The form byte is put in front of it when a file is
    // written and is not part of it here.
    Bytes payload;
    bool valid; // the readers accept it whole
};

CSegment* Overlay(LONGLONG start, LONGLONG end, LONGLONG offset, double ratio, double musicTime3)
{
    CSegment* s = NewSegment(start, end, offset);
    s->SetKind(SEGMENT_KIND_OVERLAY);
    s->GetExtension()->ratio = ratio;
    s->GetExtension()->musicTimes[2].SetMeasures(musicTime3);
    return s;
}

// MakeSeeds takes the objects at index 0 to 2 as segments and expects the overlay at index 1, so a
// change to the set or order of objects added here must keep that true.
void FillObjects(CTrackObjContainer& c)
{
    Add(c, NewSegment(0, 180000000, 0, 1));
    Add(c, Overlay(2000000, 6000000, 1000000, 1.25, 3.5));
    CSegment* reversed = NewSegment(6000001, 8000000, 9000000, 3, 2, TRACKRANGE_FLAG_REVERSED);
    Add(c, reversed);
    Add(c, NewMarker(500000, MARKER_KIND_INTRO, 0.0f, 0, 4));
    Add(c, NewMarker(170000000, MARKER_KIND_OUTRO, 0.0f, 0, 5));
    // This marker and the next share the position 1000000, so the seeds also carry two objects
    // with equal times.
    Add(c, NewMarker(1000000, 0x100, -6.5f, 0, 6));
    Add(c, NewMarker(1000000, MARKER_KIND_TREBLE, 3.0f, 0, 7));
    Add(c, NewMarker(1500000, MARKER_KIND_TEMPO_FIRST, 128.0f, 1, 8));
    // The packed value is 0xC003: 12 sits from bit 12 upwards and 3 in the low twelve bits.
    Add(c, NewMarker(2500000, MARKER_KIND_EFFECT, 0.75f, (12u << 12) | 3u, 9));
    CMarker* label = NewMarker(3000000, MARKER_KIND_LABEL, 0.0f, 0, 10);
    // The last character lies outside the 16-bit range and takes two UTF-16 units, so the label
    // holds 12 units for 11 characters.
    label->SetLabel(TRACKMARKER_LABEL_TEXT, CCVString(u"Breakdown \U0001F3B9"));
    Add(c, label);
    Add(c, NewMarker(4000000, MARKER_KIND_MEASURE, 0.0f, 0, 11));
    Add(c, NewMarker(8000000, MARKER_KIND_LOOP_START, 0.0f, 0, 12));
    Add(c, NewMarker(16000000, MARKER_KIND_LOOP_END, 0.0f, 0, 13));
}

void FillLayers(CTrackLayerContainer& layers)
{
    FillObjects(*layers.GetFirstLayerObjects());
    CTrackLayer* second = nullptr;
    layers.AddLayer(&second);
    Add(second->GetObjects(), Overlay(0, 4000000, 0, 0.5, -1.0));
    // Three beats 2000000 apart cover 0 to 4000000, the same span as the overlay just added to
    // this layer.
    std::vector<LONGLONG> grid{0, 2000000, 4000000};
    second->GetBeatMap().BuildFromBeatList(grid, 0, 4000000, 2000000, 0);
    second->GetBeatMap().PlaceAtRate(10000000, 0, 1.0);
}

void FillTemplate(CTrackTemplate& t)
{
    t.Reset(42, 180000000);
    // Twelve beats at an even step of 1875000, from 250000 to 250000 + 11 * 1875000 = 20875000,
    // well inside the length of 180000000 given to Reset. The same step is passed along with the
    // list.
    std::vector<LONGLONG> times;
    for (LONGLONG m = 0; m < 12; ++m)
        times.push_back(250000 + m * 1875000);
    t.SetBeatTimes(times, 1875000);
    t.SetTrackId(5);
    t.SetSourceTrackId(2);
}

// A length beyond the end is clamped and gives the whole input back. Callers that subtract from
// size() need more bytes than they take off, since the unsigned result would otherwise wrap and
// nothing would be cut.
Bytes Prefix(const Bytes& b, size_t n)
{
    return Bytes(b.begin(), b.begin() + std::min(n, b.size()));
}

// Works on its own copy, so one good archive can serve several damaged seeds. The value goes in
// low byte first: 0x7FFFFFFF becomes FF FF FF 7F. It overwrites four bytes and keeps the length;
// offset + 3 must lie inside the data, as the index is not checked.
Bytes WithDword(Bytes b, size_t offset, DWORD v)
{
    for (int i = 0; i < 4; ++i)
        b[offset + i] = BYTE(v >> (8 * i));
    return b;
}

std::vector<Seed> MakeSeeds()
{
    std::vector<Seed> seeds;

    // Blobs.
    CTrackObjContainer objects;
    FillObjects(objects);
    for (LONG i = 0; i < 3; ++i) {
        CSegment* s = nullptr;
        objects.GetAt(i)->GetSegment(&s);
        CBlobStream blob;
        s->WriteRecord(blob);
        seeds.push_back({"blob-segment-" + std::to_string(i), kBlob, blob.Bytes(), true});
        if (i == 1) {
            // The main part takes 32 bytes, so 40 leaves 8 bytes of the extension and 32 leaves
            // none; both must still read. Only a cut inside the main part, as at 20, has to fail.
            seeds.push_back({"blob-overlay-cut-extension", kBlob, Prefix(blob.Bytes(), 40), true});
            seeds.push_back({"blob-overlay-main-only", kBlob, Prefix(blob.Bytes(), 32), true});
            seeds.push_back({"blob-cut-main", kBlob, Prefix(blob.Bytes(), 20), false});
            Bytes huge = blob.Bytes();
            // The first word is the size of the main part. It now says 65535, far more than the
            // blob holds.
            huge[0] = 0xFF;
            huge[1] = 0xFF;
            seeds.push_back({"blob-main-size-past-end", kBlob, huge, false});
        }
    }
    // Laid out by hand, as the writer does not make this shape. The main part is 2 + 2 + 4 + 3 * 8
    // = 32 bytes, the extension 2 + 6 + 5 * 8 + 16 = 64, and each part begins with its own size. A
    // field added to either part must be counted in that size word.
    Bytes legacy;
    PutWord(legacy, 32);
    PutWord(legacy, 0);
    PutDword(legacy, SEGMENT_KIND_OVERLAY);
    PutInt64(legacy, 1000);
    PutInt64(legacy, 3000);
    PutInt64(legacy, 0);
    PutWord(legacy, 64);
    legacy.insert(legacy.end(), 6, 0);
    PutInt64(legacy, 0);
    PutInt64(legacy, 0);
    PutInt64(legacy, 4000);
    PutInt64(legacy, 777);
    PutInt64(legacy, 0);
    legacy.insert(legacy.end(), 16, 0);
    seeds.push_back({"blob-overlay-old-legacy", kBlob, legacy, true});

    // RIFF forms.
    const Bytes flat = WriteRiff([&](IRiffStream* w) { objects.WriteChunks(w); });
    seeds.push_back({"riff-objects", kRiff, flat, true});
    // Only the tail is dropped, so the sizes in the headers still promise the full length.
    seeds.push_back({"riff-objects-cut", kRiff, Prefix(flat, flat.size() - 30), false});
    CTrackLayerContainer layers;
    FillLayers(layers);
    CTrackTemplate* templ = new CTrackTemplate;
    FillTemplate(*templ);
    const Bytes track = WriteRiff(
        [&](IRiffStream* w) {
            IArchive* ar = nullptr;
            w->CreateChunk(CvFourCC("TRKH"), &ar);
            // The initialiser clears the other six bytes. The chunk has to be closed before the
            // lists follow, or they would land inside it.
            const BYTE header[8] = {56, 0};
            ar->Write(header, sizeof header);
            w->CloseChunk();
            templ->SaveRiff(w);
            layers.SaveRiff(w, TRUE, FALSE);
        },
        "TRKI");
    seeds.push_back({"riff-track", kRiff, track, true});
    seeds.push_back({"riff-track-cut-half", kRiff, Prefix(track, track.size() / 2), false});
    seeds.push_back({"riff-template", kRiff, WriteRiff([&](IRiffStream* w) { templ->SaveRiff(w); }), true});
    // The first flag is FALSE here and TRUE in the track seed, so the corpus holds the output of
    // both settings.
    seeds.push_back({"riff-layers-only",
                     kRiff,
                     WriteRiff([&](IRiffStream* w) { layers.SaveRiff(w, FALSE, FALSE); }),
                     true});
    // Absent lists are no error: all three RIFF readers must return S_OK for a form with nothing
    // in it.
    seeds.push_back({"riff-empty-form", kRiff, WriteRiff([](IRiffStream*) {}), true});
    seeds.push_back({"riff-short-template-header", kRiff, WriteRiff([](IRiffStream* w) {
                         w->CreateList(CvFourCC("TKTM"));
                         IArchive* ar = nullptr;
                         w->CreateChunk(CvFourCC("TKTH"), &ar);
                         ar->Write("\x10\x20", 2);
                         w->Ascend();
                     }),
                     false});
    // A marker record of 2 + 2 + 4 + 8 + 4 + 4 + 2 + 2 + 4 = 32 bytes. The dword at offset 16 is
    // zero and the one at 20 holds the integer -350, stored as 0xFFFFFEA2.
    Bytes intMarker;
    PutWord(intMarker, 32);
    PutWord(intMarker, 0);
    PutDword(intMarker, 0x100);
    PutInt64(intMarker, 123);
    PutDword(intMarker, 0);
    PutDword(intMarker, DWORD(-350));
    PutWord(intMarker, 0);
    PutWord(intMarker, 0);
    PutDword(intMarker, 0);
    seeds.push_back({"riff-int-valued-marker", kRiff, RiffWithChunk("TRKM", intMarker), true});
    Bytes badLabel = intMarker;
    // The word at offset 24 becomes 0x7FFF, or 32767, while only four bytes of text follow the
    // 32-byte record.
    badLabel[24] = 0xFF;
    badLabel[25] = 0x7F;
    PutWord(badLabel, u'x');
    PutWord(badLabel, 0);
    seeds.push_back({"riff-label-word-past-chunk", kRiff, RiffWithChunk("TRKM", badLabel), false});
    // Each CreateList needs its own Ascend, so the two calls at the end close the inner list and
    // then the outer one.
    seeds.push_back({"riff-nested-lists", kRiff, WriteRiff([&](IRiffStream* w) {
                         w->CreateList(CvFourCC("TKLY"));
                         w->CreateList(CvFourCC("TKLY"));
                         objects.WriteChunks(w);
                         w->Ascend();
                         w->Ascend();
                     }),
                     true});

    // Archives.
    const Bytes objectArchive = StoreArchive([&](CArchive& ar) { objects.Serialize(ar); });
    seeds.push_back({"archive-objects", kArchive, objectArchive, true});
    seeds.push_back({"archive-objects-cut", kArchive, Prefix(objectArchive, objectArchive.size() - 9), false});
    // This seed and the next rely on the layout that Serialize writes: the object count at offset
    // 0 and the type of the first object at offset 4. If the layout changes, these offsets must
    // move with it, or another field gets damaged.
    seeds.push_back({"archive-objects-huge-count", kArchive, WithDword(objectArchive, 0, 0x7FFFFFFF), false});
    seeds.push_back({"archive-objects-unknown-type", kArchive, WithDword(objectArchive, 4, 3), false});
    const Bytes layerArchive = StoreArchive([&](CArchive& ar) { layers.Serialize(ar); });
    seeds.push_back({"archive-layers", kArchive, layerArchive, true});
    // All bits set is the largest unsigned count and also -1 when read as a signed one.
    seeds.push_back({"archive-layers-huge-count", kArchive, WithDword(layerArchive, 0, 0xFFFFFFFF), false});
    seeds.push_back({"archive-layers-cut", kArchive, Prefix(layerArchive, layerArchive.size() / 2), false});
    const Bytes templateArchive = StoreArchive([&](CArchive& ar) { templ->Serialize(ar); });
    seeds.push_back({"archive-template", kArchive, templateArchive, true});
    seeds.push_back({"archive-template-huge-count", kArchive, WithDword(templateArchive, 20, 0x10000000), false});
    // The seeds hold copies of the bytes, so the template can go once its last archive has been
    // stored.
    templ->Release();
    return seeds;
}

// Whether the readers of the seed's form accept it whole.
bool Reads(const Seed& seed)
{
    // Declared ahead of the switch so that the bytes outlive the stream or RIFF reader opened on
    // them.
    Bytes payload = seed.payload;
    switch (seed.form) {
    case kBlob: {
        CSegment* s = new CSegment;
        CBlobStream blob(payload);
        const bool ok = SUCCEEDED(s->ReadRecord(blob));
        s->Release();
        return ok;
    }
    case kRiff: {
        CRiffFile riff;
        if (!riff.OpenMemory(payload.data(), UINT(payload.size())))
            return false;
        CTrackObjContainer objects;
        CTrackLayerContainer layers;
        CTrackTemplate* t = new CTrackTemplate;
        // The three readers run in turn on one open file and each must return exactly S_OK. A seed
        // with only a template therefore also has to pass the object and layer readers, and the
        // first refusal skips the rest.
        const bool ok = objects.ReadChunks(&riff) == S_OK && layers.LoadRiff(&riff, 0x70000) == S_OK &&
                        t->LoadRiff(&riff) == S_OK;
        t->Release();
        return ok;
    }
    case kArchive: {
        // Each archive seed is one of the three records; one of the readers takes it.
        CTrackObjContainer objects;
        CTrackLayerContainer layers;
        CTrackTemplate* t = new CTrackTemplate;
        // A result of -1 counts as a clean load. Each attempt gets the whole payload and its own
        // target, so what a failed reader left behind cannot affect the next. A damaged seed must
        // be refused by all three.
        const bool ok = LoadArchive(payload, [&](CArchive& ar) { objects.Serialize(ar); }) == -1 ||
                        LoadArchive(payload, [&](CArchive& ar) { layers.Serialize(ar); }) == -1 ||
                        LoadArchive(payload, [&](CArchive& ar) { t->Serialize(ar); }) == -1;
        t->Release();
        return ok;
    }
    }
    return false;
}

TEST(TrackObjectSeeds, ReadAsTheirKindPromises)
{
    const std::vector<Seed> seeds = MakeSeeds();
    // A floor against seeds getting lost: MakeSeeds now gives 8 blobs, 11 RIFF forms and 9
    // archives, 28 in all.
    EXPECT_GE(seeds.size(), 25u);
    for (const Seed& seed : seeds)
        EXPECT_EQ(Reads(seed), seed.valid) << seed.name;

    // The checks above do not stop the test, so with a folder set the files are written even when
    // a seed read otherwise than promised.
    const char* folder = std::getenv("CV_WRITE_TRACKOBJECT_SEEDS");
    if (folder == nullptr || *folder == 0)
        return;
    for (const Seed& seed : seeds) {
        const std::string path = std::string(folder) + "/" + seed.name;
        // The folder must already exist, as fopen creates no directories. The first file that
        // cannot be opened ends the test.
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr) << path;
        // The form byte leads, so each file is one byte longer than its payload; an archive seed
        // starts with 02.
        const BYTE form = BYTE(seed.form);
        std::fwrite(&form, 1, 1, f);
        std::fwrite(seed.payload.data(), 1, seed.payload.size(), f);
        // Closing flushes the buffered bytes, so a write error at that point shows up here.
        ASSERT_EQ(std::fclose(f), 0);
    }
}

} // namespace
