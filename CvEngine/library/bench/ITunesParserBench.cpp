// Reading an iTunes library file: the import dialog lists the playlists on the UI thread, so
// reading a large library (20000 tracks, 50 playlists of 400 tracks) must stay short.
#include <benchmark/benchmark.h>

#include <string>

#include "ITunesParser.h"

namespace {

// Builds the file in memory from its arguments alone, so equal arguments give equal bytes. With
// playlist entries to write, tracks must be above zero, since it is the divisor that picks their
// ids.
std::string MakeLibrary(int tracks, int playlists, int perPlaylist)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                      "\t<key>Tracks</key>\n\t<dict>\n";
    for (int i = 1; i <= tracks; ++i) {
        const std::string id = std::to_string(i);
        // The id appears as the entry's key and again as its Track ID. Track 701 gets Artist 1 in
        // both the Artist text and the Location, where spaces are written as %20.
        xml += "\t\t<key>" + id + "</key>\n\t\t<dict>\n\t\t\t<key>Track ID</key><integer>" + id +
               "</integer>\n\t\t\t<key>Name</key><string>Track " + id +
               "</string>\n\t\t\t<key>Artist</key><string>Artist " + std::to_string(i % 700) +
               "</string>\n\t\t\t<key>Album</key><string>Album " + std::to_string(i % 2000) +
               "</string>\n\t\t\t<key>Genre</key><string>House</string>\n"
               "\t\t\t<key>Year</key><integer>2004</integer>\n\t\t\t<key>BPM</key><integer>126</integer>\n"
               "\t\t\t<key>Bit Rate</key><integer>320</integer>\n\t\t\t<key>Rating</key><integer>80</integer>\n"
               "\t\t\t<key>Track Type</key><string>File</string>\n"
               "\t\t\t<key>Location</key><string>file://localhost/home/dj/Music/iTunes/iTunes%20Media/Music/Artist%20" +
               std::to_string(i % 700) + "/Track%20" + id + ".mp3</string>\n\t\t</dict>\n";
    }
    xml += "\t</dict>\n\t<key>Playlists</key>\n\t<array>\n";
    for (int p = 0; p < playlists; ++p) {
        xml += "\t\t<dict>\n\t\t\t<key>Name</key><string>Playlist " + std::to_string(p) +
               "</string>\n\t\t\t<key>Playlist Items</key>\n\t\t\t<array>\n";
        // The remainder plus 1 stays within 1 to tracks, so each entry names a track written
        // above. Playlist 2, entry 10 gives 194 + 130 = 324, hence track 325 of 20000.
        for (int k = 0; k < perPlaylist; ++k)
            xml += "\t\t\t\t<dict><key>Track ID</key><integer>" + std::to_string((p * 97 + k * 13) % tracks + 1) +
                   "</integer></dict>\n";
        xml += "\t\t\t</array>\n\t\t</dict>\n";
    }
    return xml + "\t</array>\n</dict>\n</plist>\n";
}

void BM_ReadLibrary(benchmark::State& state)
{
    // Made once before the loop, so only reading the text is measured. The argument of 20000 given
    // at registration arrives as range(0).
    const std::string xml = MakeLibrary(int(state.range(0)), 50, 400);
    for (auto _ : state) {
        // A new parser for each iteration, so its destruction is measured along with the reading.
        const Corvantide::iTunes::Parser parser = Corvantide::iTunes::Parser::FromXml(xml);
        benchmark::DoNotOptimize(parser.GetCounts().tracks);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(xml.size()));
    state.counters["MB"] = double(xml.size()) / 1e6;
}
BENCHMARK(BM_ReadLibrary)->Arg(20000)->Unit(benchmark::kMillisecond);

} // namespace
