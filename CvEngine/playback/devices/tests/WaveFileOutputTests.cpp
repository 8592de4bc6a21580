// The wave export: split positions, file names, the files' bytes and headers (checked by our
// own reading of the layout and by ffprobe), cancel, failures and the iTunes hand-over that
// this platform does not have.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/mount.h>
#include <thread>

#include "CAtomicFileWriter.h"
#include "CPlayerOutputITunes.h"
#include "CPlayerOutputWaveFile.h"
#include "CProgressStatus.h"
#include "TestPlayerInput.h"
#include "Utf.h"

namespace fs = std::filesystem;

namespace {

// Empties and recreates the folder, so the directory listings the tests compare show nothing left
// from an earlier run. Loops that ask for the same name again also start each case with an empty
// folder. CV_TEST_TMP replaces /tmp as the base when it is set.
fs::path ScratchFolder(const std::string& name)
{
    const char* base = std::getenv("CV_TEST_TMP");
    fs::path folder = fs::path(base ? base : "/tmp") / "OutputTests" / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

CCVString ToCv(const fs::path& p)
{
    const std::u16string text = Utf8ToUtf16(p.string());
    return CCVString(text.c_str());
}

// A file that cannot be opened gives an empty vector rather than an error, so callers assert the
// size before they index into the bytes.
std::vector<BYTE> ReadAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::vector<BYTE>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Reads a little-endian field byte by byte, whatever the alignment: 10 00 00 00 gives 16. There is
// no bounds check; b must hold at least at + 4 bytes.
DWORD U32(const std::vector<BYTE>& b, size_t at)
{
    return DWORD(b[at]) | DWORD(b[at + 1]) << 8 | DWORD(b[at + 2]) << 16 | DWORD(b[at + 3]) << 24;
}
WORD U16(const std::vector<BYTE>& b, size_t at)
{
    return WORD(b[at] | b[at + 1] << 8);
}

// Directory iteration has no defined order, so the names are sorted to be comparable with a
// literal list. Subfolders are listed like files, which TrackFileThatCannotBeCreatedIsAnError
// relies on.
std::vector<std::string> Entries(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Runs an export to its end; returns the progress object's error (S_OK when none).
HRESULT RunExport(CPlayerOutputWaveFile* out, CTestPlayerInput& input, const fs::path& target, BOOL perTrack,
                  CProgressStatus* status = nullptr)
{
    // One reference belongs to this function in both cases: the one from creation, or the one
    // added to the caller's object. The Release at the end gives back just that one, so a caller
    // that passed a status can still query it afterwards.
    CProgressStatus* progress = status ? status : new CProgressStatus;
    if (status)
        status->AddRef();
    // Input and callback must be set before OpenFile, which returns E_FAIL when either is missing
    // (see OpenFileNeedsCallbackAndInput).
    out->SetInput(&input, 0);
    out->SetCallback(progress);
    const CCVString path = ToCv(target);
    // A failure here is returned as it is, since no export is running then. After a successful
    // start, hr is replaced by the error the progress object holds at the end.
    HRESULT hr = out->OpenFile(&path, perTrack);
    if (SUCCEEDED(hr)) {
        // S_FALSE means the export is still running. The wait is bounded at 3000 turns of 5 ms,
        // about 15 seconds, so a hanging export fails the test instead of blocking the run.
        for (int i = 0; i < 3000 && progress->GetCompletion() == S_FALSE; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_NE(progress->GetCompletion(), S_FALSE) << "export did not end";
        progress->GetError(&hr);
    }
    // The thread's last steps follow SetComplete: wait until it has let go of the input.
    for (int i = 0; i < 1000 && input.m_outputRuns.load() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    progress->Release();
    return hr;
}

// What a foreign reader makes of a file: "codec,channels,rate,duration_ts".
std::string Probe(const fs::path& file)
{
    // Error output is merged into the result, so a file ffprobe rejects shows its message in the
    // failed comparison. ffprobe prints the fields in its own order, not in the order asked for:
    // the tests expect codec, rate, channels and length in frames, as in
    // "pcm_f32le,44100,2,132400".
    const std::string cmd = "ffprobe -v error -select_streams a:0 -show_entries "
                            "stream=codec_name,channels,sample_rate,duration_ts -of csv=p=0 '" +
                            file.string() + "' 2>&1";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char line[256];
        while (fgets(line, sizeof line, p))
            out += line;
        pclose(p);
    }
    // The trailing line break goes, so the result can be compared with a literal for equality.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// Byte positions handed to AddTrack in this order, and the split positions the output must hold
// afterwards.
struct SplitCase {
    std::vector<ULONGLONG> asked;
    std::vector<ULONGLONG> recorded;
};

// A split is rounded up to a multiple of 2352 bytes and then moved, if needed, to at least 705600
// bytes after the previous split, or after the stream's start for the first one. 705600 is 300
// sectors, which is 4 seconds at 176400 bytes per second (16-bit stereo, 44100 Hz).
TEST(WaveFileOutput, TrackSplitsAreWholeSectorsAtLeastFourSecondsApart)
{
    // In the first case 1000 is raised to 705600 and 2000 to 1411200. 1000000 rounds up to
    // 1001952, which is still less than 705600 past the last split, so it becomes 2116800. The
    // last case shows that a position before the previous split is pushed behind it, not sorted
    // in: 2001552 + 705600 = 2707152.
    const SplitCase kCases[] = {
        {{1000, 2000, 1000000}, {705600, 1411200, 2116800}},
        {{705600, 1411200}, {705600, 1411200}},          // exact multiples far enough apart stay
        {{705599}, {705600}},                             // rounded up to the sector
        {{705601}, {707952}},                             // next sector
        {{802032, 802032 + 705600 - 2352}, {802032, 1507632}}, // one sector short of the distance
        {{802032, 802032 + 705600}, {802032, 1507632}},        // exactly the distance
        {{800000}, {802032}},                                   // rounded up
        {{2001552, 1000}, {2001552, 2707152}},                  // before the last split
    };
    for (const auto& c : kCases) {
        CPlayerOutputWaveFile* out = new CPlayerOutputWaveFile;
        const CCVString t(u"T"), a(u"A");
        // Position 0 is answered with S_FALSE and records no split; the count checked below does
        // not include it.
        EXPECT_EQ(out->AddTrack(0, &t, &a, nullptr), S_FALSE);
        for (ULONGLONG p : c.asked)
            EXPECT_EQ(out->AddTrack(p, &t, &a, nullptr), S_OK);
        ASSERT_EQ(out->GetSplitPositions().GetCount(), LONG(c.recorded.size()));
        for (size_t i = 0; i < c.recorded.size(); ++i) {
            EXPECT_EQ(out->GetSplitPositions().GetAt(LONG(i)), c.recorded[i]) << i;
            EXPECT_EQ(out->GetSplitPositions().GetAt(LONG(i)) % 2352, 0u);
        }
        out->Release();
    }
}

TEST(WaveFileOutput, TrackNamesAreSafeFileNames)
{
    struct NameCase {
        const char16_t* text;
        const char16_t* safe;
    };
    // Slashes, colons, question marks and control characters are dropped, as are dots and spaces
    // at the start; inner spaces and surrogate pairs stay. "../../etc/passwd" loses its slashes
    // and then the leading dots. The literal with control characters is written in pieces because
    // a hex escape takes in all hex digits that follow: \x01 directly before b would be read as
    // \x01b.
    static constexpr NameCase kCases[] = {
        {u"A - B", u"A - B"},
        {u"../../etc/passwd", u"etcpasswd"},
        {u".hidden - x", u"hidden - x"},
        {u"a\x01" u"b\x1f" u"c\x7f", u"abc"},
        {u"AC/DC: Live?", u"ACDC Live"},
        {u" . .x", u"x"},
        {u"\U0001F3B5 song", u"\U0001F3B5 song"},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(Utf16ToUtf8(CPlayerOutputWaveFile::MakeSafeFileName(CCVString(c.text)).GetText()),
                  Utf16ToUtf8(c.safe));
}

// Sample kind as CTestPlayerInput takes it (2 is 16-bit PCM, otherwise float), stream length in
// bytes, and the expected ffprobe line, or null to leave ffprobe out.
struct SingleFileCase {
    int sampleKind;
    ULONGLONG length;
    WORD formatTag;
    const char* probe;
};

TEST(WaveFileOutput, SingleFileHoldsExactlyTheRenderedStream)
{
    // Lengths are bytes, while ffprobe counts frames: 352800 * 3 + 800 = 1059200 bytes at 8 per
    // frame are 132400 frames, and 352804 bytes at 4 per frame are 88201. The empty stream must
    // still end as a valid header with no data.
    static constexpr SingleFileCase kCases[] = {
        {1, 352800 * 3 + 8 * 100, WAVE_FORMAT_IEEE_FLOAT, "pcm_f32le,44100,2,132400"},
        {2, 176400 * 2 + 4, WAVE_FORMAT_PCM, "pcm_s16le,44100,2,88201"},
        {1, 0, WAVE_FORMAT_IEEE_FLOAT, nullptr},
    };
    for (const auto& c : kCases) {
        const fs::path folder = ScratchFolder("single");
        CTestPlayerInput input(c.sampleKind, c.length);
        CPlayerOutputWaveFile* out = new CPlayerOutputWaveFile;
        EXPECT_EQ(RunExport(out, input, folder / "mix.wav", FALSE), S_OK);
        out->Release();
        // Back to the count the input was constructed with: the output and its thread have given
        // up their references. This matters because the input lives on the stack and is not kept
        // alive by its count.
        EXPECT_EQ(input.m_refs.load(), 1);
        EXPECT_FALSE(input.m_active.load());

        ASSERT_EQ(Entries(folder), std::vector<std::string>{"mix.wav"}); // no temporary left
        const std::vector<BYTE> file = ReadAll(folder / "mix.wav");
        // 44 bytes of header: 12 for RIFF and WAVE, 24 for the fmt chunk with its head, 8 for the
        // head of the data chunk. A wrong size ends the test here, before the fixed offsets below
        // are read.
        ASSERT_EQ(file.size(), 44 + c.length);
        EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF");
        // The RIFF size leaves out the tag and the size field itself, hence 8 less than the file.
        EXPECT_EQ(U32(file, 4), DWORD(file.size() - 8));
        EXPECT_EQ(std::string(file.begin() + 8, file.begin() + 16), "WAVEfmt ");
        EXPECT_EQ(U32(file, 16), 16u);
        EXPECT_EQ(U16(file, 20), c.formatTag);
        EXPECT_EQ(U16(file, 22), 2);
        EXPECT_EQ(U32(file, 24), 44100u);
        EXPECT_EQ(U32(file, 28), c.sampleKind == 2 ? 176400u : 352800u);
        EXPECT_EQ(U16(file, 32), c.sampleKind == 2 ? 4 : 8);
        EXPECT_EQ(U16(file, 34), c.sampleKind == 2 ? 16 : 32);
        EXPECT_EQ(std::string(file.begin() + 36, file.begin() + 40), "data");
        EXPECT_EQ(U32(file, 40), DWORD(c.length));
        // Bit-identical to what the input rendered.
        EXPECT_TRUE(std::vector<BYTE>(file.begin() + 44, file.end()) == input.Render(0, c.length));
        if (c.probe)
            EXPECT_EQ(Probe(folder / "mix.wav"), c.probe);
    }
}

// The export thread holds its own reference on the input: an input removed from the output
// just after the thread started is still the one the whole export reads.
TEST(WaveFileOutput, InputRemovedAfterTheThreadStartedStillExportsTheStream)
{
    const fs::path folder = ScratchFolder("removed");
    const ULONGLONG length = 352800 + 8 * 10;
    CTestPlayerInput input(1, length);
    CPlayerOutputWaveFile* out = new CPlayerOutputWaveFile;
    // Runs inside BeginOutput on the export thread, so the removal falls after the thread took its
    // reference but before it reads a byte.
    input.m_onBeginOutput = [&] { out->RemoveInput(&input); };
    EXPECT_EQ(RunExport(out, input, folder / "mix.wav", FALSE), S_OK);
    out->Release();
    EXPECT_EQ(input.m_refs.load(), 1);
    EXPECT_FALSE(input.m_active.load());
    const std::vector<BYTE> file = ReadAll(folder / "mix.wav");
    ASSERT_EQ(file.size(), 44 + length);
    EXPECT_TRUE(std::vector<BYTE>(file.begin() + 44, file.end()) == input.Render(0, length));
}

// BuildHeader takes the size of the whole file, header included, and returns the number of header
// bytes written, or 0 when it refuses. Mono and stereo get the plain 16-byte fmt record; four
// channels get the 40-byte extensible one, which makes the header 44 + 24 = 68 bytes.
TEST(WaveFileOutput, ExtensibleRecordOnlyWhereTheChannelCountNeedsIt)
{
    struct HeaderCase {
        WORD tag, channels, bits;
        UINT headerBytes;
        WORD storedTag;
    };
    static constexpr HeaderCase kCases[] = {
        {WAVE_FORMAT_PCM, 1, 16, 44, WAVE_FORMAT_PCM},
        {WAVE_FORMAT_IEEE_FLOAT, 2, 32, 44, WAVE_FORMAT_IEEE_FLOAT},
        {WAVE_FORMAT_IEEE_FLOAT, 4, 32, 68, WAVE_FORMAT_EXTENSIBLE},
        {WAVE_FORMAT_PCM, 4, 16, 68, WAVE_FORMAT_EXTENSIBLE},
    };
    for (const auto& c : kCases) {
        const WORD align = WORD(c.channels * c.bits / 8);
        const WAVEFORMATEX format{c.tag, c.channels, 44100, 44100u * align, align, c.bits, 0};
        std::vector<BYTE> header(68);
        // A file size smaller than the header itself is refused.
        EXPECT_EQ(CPlayerOutputWaveFile::BuildHeader(format, c.headerBytes - 1, header.data()), 0u);
        ASSERT_EQ(CPlayerOutputWaveFile::BuildHeader(format, c.headerBytes + 800, header.data()), c.headerBytes);
        EXPECT_EQ(U16(header, 20), c.storedTag);
        // The data size is the last field of the header in both layouts, at offset 40 or 64.
        EXPECT_EQ(U32(header, c.headerBytes - 4), 800u);
        if (c.headerBytes == 68) {
            EXPECT_EQ(U32(header, 16), 40u);
            EXPECT_EQ(U16(header, 36), 22);     // extension size
            EXPECT_EQ(U16(header, 38), c.bits); // valid bits
            EXPECT_EQ(header[44], BYTE(c.tag)); // subformat's first byte
        }
        // A foreign reader takes the record: write a file of 100 frames and probe it.
        const fs::path folder = ScratchFolder("header");
        // The vector holds just the header while BuildHeader rewrites it for 100 frames; the
        // resize then appends the samples as zeros.
        std::vector<BYTE> file(header.begin(), header.begin() + c.headerBytes);
        CPlayerOutputWaveFile::BuildHeader(format, c.headerBytes + 100u * align, file.data());
        file.resize(c.headerBytes + 100u * align);
        // The stream is a temporary that is destroyed at the end of this statement, so the file is
        // flushed and closed before ffprobe opens it.
        std::ofstream(folder / "h.wav", std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
        const std::string probe = Probe(folder / "h.wav");
        EXPECT_NE(probe.find(c.bits == 16 ? "pcm_s16le" : "pcm_f32le"), std::string::npos) << probe;
        EXPECT_NE(probe.find("," + std::to_string(c.channels) + ",100"), std::string::npos) << probe;
    }
    // Sizes beyond the 32-bit fields are refused, not wrapped.
    const WAVEFORMATEX stereo{WAVE_FORMAT_IEEE_FLOAT, 2, 44100, 352800, 8, 32, 0};
    BYTE header[68];
    // The RIFF field stores the file size less 8, so 0xFFFFFFFF + 8 is the largest size that fits,
    // and one byte more is refused.
    EXPECT_EQ(CPlayerOutputWaveFile::BuildHeader(stereo, 0xFFFFFFFFull + 8, header), 44u);
    EXPECT_EQ(CPlayerOutputWaveFile::BuildHeader(stereo, 0xFFFFFFFFull + 9, header), 0u);
}

TEST(WaveFileOutput, PerTrackFilesSplitTheStream)
{
    const fs::path folder = ScratchFolder("tracks");
    const ULONGLONG total = 3000000; // beyond the last split: those bytes are not written
    CTestPlayerInput input(2, total);
    CPlayerOutputWaveFile* out = new CPlayerOutputWaveFile;
    const CCVString t1(u"A"), a1(u"B"), t2(u".Intro/Outro"), a2(u"C\x01:D"), t3(u"E"), a3(u"F");
    // AddTrack gives the position where a track ends, together with that track's title and artist.
    // The three positions become 705600, 1411200 and 2116800 by the spacing rule, which is where
    // the splits below come from.
    out->AddTrack(1000, &t1, &a1, nullptr);
    out->AddTrack(2000, &t2, &a2, nullptr);
    out->AddTrack(1000000, &t3, &a3, nullptr);
    // With one file per track, the target supplies just the folder; its file name does not appear
    // in the result.
    EXPECT_EQ(RunExport(out, input, folder / "ignored name.wav", TRUE), S_OK);
    out->Release();

    // The number is put before the cleaned text: the leading dot of ".Intro/Outro" is gone
    // although it would not have stood at the start of the file name.
    const std::vector<std::string> expected = {"001 - A - B.wav", "002 - IntroOutro - CD.wav", "003 - E - F.wav"};
    ASSERT_EQ(Entries(folder), expected);
    const ULONGLONG splits[] = {0, 705600, 1411200, 2116800};
    for (size_t i = 0; i < 3; ++i) {
        const std::vector<BYTE> file = ReadAll(folder / expected[i]);
        const ULONGLONG bytes = splits[i + 1] - splits[i];
        ASSERT_EQ(file.size(), 44 + bytes) << i;
        EXPECT_EQ(U32(file, 40), DWORD(bytes));
        EXPECT_TRUE(std::vector<BYTE>(file.begin() + 44, file.end()) == input.Render(splits[i], bytes)) << i;
    }
    // Reading stops at the last split instead of draining the remaining 883200 bytes.
    EXPECT_EQ(input.m_bytesRead.load(), 2116800u);
}

// Cancel is requested once the total read reaches cancelAfterBytes; remaining lists the files that
// must be in the folder afterwards.
struct CancelCase {
    BOOL perTrack;
    ULONGLONG cancelAfterBytes;
    std::vector<std::string> remaining;
};

TEST(WaveFileOutput, CancelRemovesTheCurrentFileOnly)
{
    // The stream is 5000000 bytes long. In the per-track case the cancel comes at 805600 bytes,
    // about 100000 into the second track, when the first file is already complete. A threshold of
    // 5000001 is not reached, so that run is a normal export.
    const CancelCase kCases[] = {
        {FALSE, 100000, {}},
        {TRUE, 705600 + 100000, {"001 - A - B.wav"}}, // the finished first track stays
        {FALSE, 5000000, {}}, // seen in the turn that finished the file: that file goes too
        {FALSE, 5000001, {"mix.wav"}}, // never seen before the end (nothing is read past it)
    };
    for (const auto& c : kCases) {
        const fs::path folder = ScratchFolder("cancel");
        CTestPlayerInput input(1, 5000000);
        CProgressStatus* status = new CProgressStatus;
        // Called from within Read on the export thread, so the cancel is tied to the amount read
        // and not to timing. It repeats on further reads past the threshold.
        input.m_onRead = [&](ULONGLONG read) {
            if (read >= c.cancelAfterBytes)
                status->RequestCancel();
        };
        CPlayerOutputWaveFile* out = new CPlayerOutputWaveFile;
        const CCVString t(u"A"), a(u"B");
        out->AddTrack(705600, &t, &a, nullptr);
        out->AddTrack(1411200, &t, &a, nullptr);
        // A cancelled export is not an error: the result and the completion state are both S_OK,
        // so the remaining files are what tells it from a finished one.
        EXPECT_EQ(RunExport(out, input, folder / "mix.wav", c.perTrack, status), S_OK);
        EXPECT_EQ(status->GetCompletion(), S_OK);
        if (c.cancelAfterBytes < 5000000)
            EXPECT_LT(input.m_bytesRead.load(), 5000000u);
        else
            EXPECT_EQ(input.m_bytesRead.load(), 5000000u);
        EXPECT_EQ(Entries(folder), c.remaining) << c.cancelAfterBytes;
        out->Release();
        status->Release();
    }
}

TEST(WaveFileOutput, FailuresAreReportedAndLeaveNoCompleteLookingFile)
{
    // arrange prepares one failure on the output or the input before the export starts; expected
    // is the code that must come through the progress object.
    struct FailureCase {
        const char* name;
        HRESULT expected;
        std::function<void(CPlayerOutputWaveFile*, CTestPlayerInput&, const fs::path&)> arrange;
    };
    const FailureCase kCases[] = {
        {"write fails: disk full", CAtomicFileWriter::kHrDiskFull,
         [](CPlayerOutputWaveFile* out, CTestPlayerInput&, const fs::path&) {
             // The hook returns 0 to let a step go on or an errno value to make it fail. The
             // counter is captured by value because arrange has returned by the time the export
             // runs; mutable lets the hook count in its own copy. Four writes succeed and the
             // fifth fails, so a partly written file has to be cleaned up.
             int writes = 0;
             out->SetFaultHookForTest([writes](RiffIoStep step) mutable {
                 return step == RiffIoStep::Write && ++writes == 5 ? ENOSPC : 0;
             });
         }},
        {"sync fails", CAtomicFileWriter::HResultFromErrno(EIO),
         [](CPlayerOutputWaveFile* out, CTestPlayerInput&, const fs::path&) {
             out->SetFaultHookForTest([](RiffIoStep step) { return step == RiffIoStep::Sync ? EIO : 0; });
         }},
        {"input fails", E_FAIL,
         [](CPlayerOutputWaveFile*, CTestPlayerInput& input, const fs::path&) { input.m_failAfterBytes.store(200000); }},
        {"format lost before the header patch", E_FAIL,
         [](CPlayerOutputWaveFile*, CTestPlayerInput& input, const fs::path&) {
             // 400000 is the whole stream, so the format disappears just after the last sample was
             // read. The data is complete by then, but the header cannot be finished, and the
             // export must fail all the same.
             input.m_onRead = [&input](ULONGLONG read) {
                 if (read >= 400000)
                     input.m_failFormat.store(true);
             };
         }},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = ScratchFolder("failure");
        CTestPlayerInput input(1, 400000);
        CPlayerOutputWaveFile* out = new CPlayerOutputWaveFile;
        c.arrange(out, input, folder);
        EXPECT_EQ(RunExport(out, input, folder / "mix.wav", FALSE), c.expected);
        // Neither the target nor a temporary file may remain.
        EXPECT_TRUE(Entries(folder).empty());
        EXPECT_FALSE(input.m_active.load());
        out->Release();
    }
}

TEST(WaveFileOutput, TrackFileThatCannotBeCreatedIsAnError)
{
    const fs::path folder = ScratchFolder("trackfail");
    // The name has to match what the output builds for the second track from the title and artist
    // below; otherwise nothing would be in its way and the export would succeed.
    fs::create_directory(folder / "002 - C - D.wav"); // the second track's name is taken by a folder
    CTestPlayerInput input(2, 2000000);
    CPlayerOutputWaveFile* out = new CPlayerOutputWaveFile;
    const CCVString a(u"A"), b(u"B"), c(u"C"), d(u"D");
    out->AddTrack(705600, &a, &b, nullptr);
    out->AddTrack(1411200, &c, &d, nullptr);
    EXPECT_TRUE(FAILED(RunExport(out, input, folder / "mix.wav", TRUE)));
    // The first track was finished before the failure and stays. The second entry is still the
    // folder made above, neither replaced nor removed.
    EXPECT_EQ(Entries(folder), (std::vector<std::string>{"001 - A - B.wav", "002 - C - D.wav"}));
    EXPECT_TRUE(fs::is_directory(folder / "002 - C - D.wav"));
    EXPECT_LT(input.m_bytesRead.load(), 2000000u);
    out->Release();
}

TEST(WaveFileOutput, FullDiskOnASmallFileSystem)
{
    const fs::path folder = ScratchFolder("tmpfs");
    // Mounting needs privileges that a normal test run may lack, so a refusal skips the test. With
    // 1 MiB of space, the 3 MiB stream is sure to run out.
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno)
                     << "); the injected write failure above covers a full disk";
    CTestPlayerInput input(1, 3 * 1024 * 1024);
    CPlayerOutputWaveFile* out = new CPlayerOutputWaveFile;
    const HRESULT hr = RunExport(out, input, folder / "mix.wav", FALSE);
    // Must be listed before the unmount: afterwards the path shows the empty folder beneath the
    // mount, and the check for leftovers would pass whatever the export had left.
    const std::vector<std::string> left = Entries(folder);
    ::umount(folder.c_str());
    EXPECT_EQ(hr, CAtomicFileWriter::kHrDiskFull);
    EXPECT_TRUE(left.empty());
    out->Release();
}

// Each case fails inside OpenFile itself, before an export is running, so the return value is
// checked directly and no waiting is needed. The final check shows that none of the refused calls
// created a file.
TEST(WaveFileOutput, OpenFileNeedsCallbackAndInput)
{
    const fs::path folder = ScratchFolder("open");
    const CCVString path = ToCv(folder / "mix.wav");
    CTestPlayerInput input(1, 1000);
    CPlayerOutputWaveFile* noCallback = new CPlayerOutputWaveFile;
    noCallback->SetInput(&input, 0);
    EXPECT_EQ(noCallback->OpenFile(&path, FALSE), E_FAIL);
    noCallback->Release();
    CProgressStatus* status = new CProgressStatus;
    CPlayerOutputWaveFile* noInput = new CPlayerOutputWaveFile;
    noInput->SetCallback(status);
    EXPECT_EQ(noInput->OpenFile(&path, FALSE), E_FAIL);
    noInput->Release();
    CPlayerOutputWaveFile* badFolder = new CPlayerOutputWaveFile;
    badFolder->SetCallback(status);
    badFolder->SetInput(&input, 0);
    const CCVString nowhere = ToCv(folder / "missing" / "mix.wav");
    EXPECT_EQ(badFolder->OpenFile(&nowhere, FALSE), E_FAIL);
    EXPECT_EQ(badFolder->IsOpen(), S_FALSE);
    badFolder->Release();
    // One file per track without any track end registered: nothing to write, refused.
    CPlayerOutputWaveFile* noTracks = new CPlayerOutputWaveFile;
    noTracks->SetCallback(status);
    noTracks->SetInput(&input, 0);
    EXPECT_EQ(noTracks->OpenFile(&path, TRUE), E_FAIL);
    noTracks->Release();
    status->Release();
    EXPECT_TRUE(Entries(folder).empty());
}

TEST(WaveFileOutput, ITunesIsNotInstalledAndTheRenderedFileIsDeleted)
{
    const fs::path folder = ScratchFolder("itunes");
    CTestPlayerInput input(2, 176400);
    CPlayerOutputITunes* out = new CPlayerOutputITunes;
    const CCVString title(u"My Mix"), artist(u"DJ. X/Y");
    // Unlike the wave file output, position 0 is accepted here and supplies the file name; the
    // later call changes nothing. Cleaning drops the slash from "DJ. X/Y" but keeps the inner dot.
    EXPECT_EQ(out->AddTrack(0, &title, &artist, nullptr), S_OK);
    EXPECT_EQ(out->AddTrack(5000000, &title, &artist, nullptr), S_OK); // ignored
    EXPECT_EQ(Utf16ToUtf8(out->GetFileName().GetText()), "My Mix - DJ. XY.wav");
    CProgressStatus* status = new CProgressStatus;
    // No track end is registered, yet the per-track flag does not lead to E_FAIL as it does for
    // the wave file output. The stream is rendered in full first, and the error comes from the
    // hand-over that follows.
    EXPECT_EQ(RunExport(out, input, folder / "whatever.wav", TRUE, status), CPlayerOutputITunes::kHrClassNotRegistered);
    float fraction = 0;
    status->GetProgress(&fraction);
    // Progress stands at 0.7 although all 176400 bytes were read: the rest of the scale is not
    // reached when the hand-over fails.
    EXPECT_FLOAT_EQ(fraction, 0.7f);
    EXPECT_EQ(input.m_bytesRead.load(), 176400u);
    EXPECT_TRUE(Entries(folder).empty());
    status->Release();
    out->Release();
}

} // namespace
