/*
 * Renders a whole mix to a 16-bit stereo wave file by driving the playback engine block by block
 * instead of through a sound device. Play items are made from the tracks, and their music sources
 * are opened and checked before any sample map is built. A second schedule update then hands the
 * finished items to the engine manager, and the engine's output is read, converted and written.
 * The output file is committed only if every write succeeded and no track reported a decode
 * failure.
 */
#include "MixFileRender.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <vector>

#include "CAtomicFileWriter.h"
#include "CCVFile.h"
#include "CMixEngine.h"
#include "CMixEngineMgr.h"
#include "CPcmFmtConvertLite.h"
#include "CPlayItem.h"
#include "CTrackInfo.h"
#include "CTrackInfoContainer.h"
#include "MixFile.h"
#include "MixGlobals.h"
#include "PlayFileResolver.h"
#include "TimeConversion.h"
#include "TrackSampleMap.h"

namespace {

constexpr DWORD kRate = 44100;

void PutLe(std::vector<BYTE>& out, DWORD v, int bytes)
{
    // Writes the lowest byte first, as wave files require: 44100 is 0xAC44 and goes out in four
    // bytes as 44 AC 00 00.
    for (int i = 0; i < bytes; ++i)
        out.push_back(BYTE(v >> (8 * i)));
}

std::vector<BYTE> WaveHeader(DWORD dataBytes)
{
    std::vector<BYTE> h;
    const auto tag = [&](const char* s) { h.insert(h.end(), s, s + 4); };
    tag("RIFF");
    // The RIFF size leaves out its own first 8 bytes. The header built here is 44 bytes long, so
    // 36 of them count along with the data.
    PutLe(h, 36 + dataBytes, 4);
    tag("WAVE");
    tag("fmt ");
    PutLe(h, 16, 4);
    PutLe(h, 1, 2);
    PutLe(h, 2, 2);
    PutLe(h, kRate, 4);
    // Bytes per second: a frame is two channels of 16 bits, 4 bytes, which is also the block size
    // written next.
    PutLe(h, kRate * 4, 4);
    PutLe(h, 4, 2);
    PutLe(h, 16, 2);
    tag("data");
    PutLe(h, dataBytes, 4);
    return h;
}

} // namespace

HRESULT RenderMixFile(const CCVString& mixPath, const CCVString& wavePath, MIXRENDER_RESULT* result)
{
    CTrackInfoContainer tracks;
    MIX_GLOBALS globals;
    if (!ReadMixFile(nullptr, mixPath, &tracks, &globals, nullptr, nullptr) || tracks.GetCount() == 0)
        return kHrRenderBadMixFile;
    return RenderTracks(tracks, wavePath, result);
}

HRESULT RenderTracks(const CTrackInfoContainer& tracks, const CCVString& wavePath, MIXRENDER_RESULT* result,
                     IPlayFileResolver* files)
{
    // Stands in when the caller wants no result, so the code below can fill in r without testing
    // for null.
    MIXRENDER_RESULT local;
    MIXRENDER_RESULT& r = result != nullptr ? *result : local;

    const auto started = std::chrono::steady_clock::now();
    // All files are checked before anything is built, so a missing one ends the call early and is
    // named in failedFile.
    for (unsigned i = 0; i < tracks.GetCount(); ++i) {
        CTrackInfo* track = nullptr;
        tracks.GetAt(i, &track);
        if (!CCVFile::Exists(track->GetFilePath(), TRUE)) {
            r.failedFile = track->GetFilePath();
            return kHrRenderMissingMusicFile;
        }
    }
    CVectorArray<CSmartPtr<CPlayItem>> items;
    for (unsigned i = 0; i < tracks.GetCount(); ++i) {
        CTrackInfo* track = nullptr;
        tracks.GetAt(i, &track);
        CSmartPtr<CPlayItem> item(new CPlayItem());
        if (FAILED(item->SetTrack(track, nullptr, ResolvePlayFilePath(track, files))) ||
            FAILED(BuildTrackPlayback(track, item.Get(), TRUE)))
            return kHrRenderBadMixFile;
        items.Add(item);
    }
    // The engine tells tracks apart by id: tracks that came without distinct ids (a mix file
    // does not store them) are numbered here.
    std::set<LONG> ids;
    for (LONG i = 0; i < items.GetCount(); ++i)
        ids.insert(items[i]->GetTrackId());
    // The set drops duplicates, so a smaller size means that some id is shared. All items are then
    // renumbered from 1, not just the duplicates, since a new number could otherwise meet an id
    // that was kept.
    if (LONG(ids.size()) != items.GetCount())
        for (LONG i = 0; i < items.GetCount(); ++i)
            items[i]->SetTrackId(i + 1);
    // The stream's sources are opened at once (no description is built yet, so nothing is
    // scheduled): every track must be readable as the engine reads it, or it would render as
    // silence.
    struct Stream {
        CMixEngine* engine = new CMixEngine();
        CMixEngineMgr* mgr = new CMixEngineMgr();
        // Runs on every return path below. The stream is declared after the items and is therefore
        // torn down before them, with the engine released ahead of the manager it was given.
        ~Stream()
        {
            engine->Release();
            mgr->Release();
        }
    } stream;
    CMixEngine* engine = stream.engine;
    CMixEngineMgr* mgr = stream.mgr;
    engine->SetManager(mgr);
    HRESULT hr = mgr->UpdateSchedule(items, nullptr, 0, 0, TRUE, 0);
    if (FAILED(hr))
        return hr == E_OUTOFMEMORY ? hr : kHrRenderBadMixFile;
    for (LONG i = 0; i < items.GetCount(); ++i) {
        const CSmartPtr<CMixTrack> track = mgr->GetTrack(items[i]->GetTrackId());
        if (!track || !track->Source()->IsOpen()) {
            r.failedFile = items[i]->GetMusicFilePath();
            return kHrRenderUnreadableMusicFile;
        }
    }
    LONGLONG length = 0;
    for (LONG i = 0; i < items.GetCount(); ++i) {
        CTrackInfo* track = nullptr;
        // Items were added in track order with none skipped, so index i means the same track in
        // both lists.
        tracks.GetAt(unsigned(i), &track);
        // A track read from a file has no place on the mix timeline until the mix manager
        // recalculates the mix; without one there is nothing to render.
        LONGLONG placed = 0;
        if (FAILED(track->GetMixEnd(&placed)))
            return kHrRenderNotPlaced;
        BuildTrackSampleMap(items[i].Get(), track);
        items[i]->SetDescriptionBuilt(1);
        // Tracks may overlap in a mix, so the length is the latest end of any item, not a sum.
        length = std::max(length, items[i]->GetEnd());
    }
    // A mix longer than a day is no mix this tool renders (the length comes from the file).
    const LONGLONG frames = MicrosecondsToSamples(length, kRate);
    if (frames <= 0 || frames > LONGLONG(kRate) * 86400)
        return kHrRenderBadMixFile;
    // The items now carry their sample maps and are marked as built, so this second update has
    // something to schedule.
    hr = mgr->UpdateSchedule(items, nullptr, 0, 0, FALSE, length);
    CAtomicFileWriter writer;
    if (SUCCEEDED(hr))
        hr = writer.Open(wavePath);
    if (SUCCEEDED(hr)) {
        const std::vector<BYTE> header = WaveHeader(DWORD(frames * 4));
        hr = writer.Write(header.data(), header.size());
    }
    if (SUCCEEDED(hr)) {
        CPcmFmtConvertLite lite;
        WAVEFORMATEX engineFormat{};
        engine->GetFormat(&engineFormat);
        const WAVEFORMATEX pcm = {WAVE_FORMAT_PCM, 2, kRate, kRate * 4, 4, 16, 0};
        lite.SetInputFormat(&engineFormat);
        lite.SetOutputFormat(&pcm);
        // One second of stereo floats, the largest block the loop reads; out holds the same frames
        // as 16-bit samples.
        std::vector<float> block(size_t(kRate) * 2);
        std::vector<BYTE> out(size_t(kRate) * 4);
        mgr->PlayFrom(0, FALSE);
        const auto t0 = std::chrono::steady_clock::now();
        for (LONGLONG done = 0; done < frames && SUCCEEDED(hr);) {
            // The last block takes what is left: 100000 frames are read as 44100, 44100 and 11800.
            const DWORD n = DWORD(std::min<LONGLONG>(kRate, frames - done));
            // The manager's worker pass is run by hand before each read, so the render goes as
            // fast as the work allows and is not tied to playing time.
            mgr->RunWorkerPass();
            engine->Read(reinterpret_cast<BYTE*>(block.data()), n * 8);
            // A frame is 8 bytes as two floats going in and 4 bytes as two 16-bit samples coming
            // out.
            lite.Convert(n * 8, block.data(), out.data(), n * 4);
            hr = writer.Write(out.data(), size_t(n) * 4);
            done += n;
        }
        r.renderSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        r.frames = frames;
    }
    // A block that failed to decode rendered as silence: the file is not what the mix plays.
    HRESULT unreadable = S_OK;
    for (LONG i = 0; SUCCEEDED(hr) && i < items.GetCount(); ++i) {
        const CSmartPtr<CMixTrack> track = mgr->GetTrack(items[i]->GetTrackId());
        if (track && track->Source()->GetDecodeFailures() > 0) {
            r.failedFile = items[i]->GetMusicFilePath();
            unreadable = kHrRenderUnreadableMusicFile;
            break;
        }
    }
    if (SUCCEEDED(hr) && SUCCEEDED(unreadable))
        hr = writer.Commit();
    else
        writer.Abort();
    r.totalSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Must be tested before hr, which is still a success code when only decoding failed.
    if (FAILED(unreadable))
        return unreadable;
    return SUCCEEDED(hr) ? S_OK : kHrRenderWriteFailed;
}
