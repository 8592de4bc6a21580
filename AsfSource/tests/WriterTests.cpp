// The Windows Media file writer: its profile table, exports read back through the component's
// own reader (length, alignment, data rate, typed attributes), and how an export ends when a
// step fails, when it is cancelled, and when the caller lets go of the object early.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "AsfTestSupport.h"
#include "CWmWriteFile.h"
#include "CWmaProfileTable.h"
#include "WriterTestSupport.h"

using namespace asftest;
using writertest::RecordingStatus;
using writertest::ReleaseWaitInput;

namespace {

// It is also the default of Export::Start, so a test that names no profile exports with this one.
constexpr DWORD kStereo128 = 11; // the 128 kbit/s stereo profile's number

// 16-bit stereo of the length asked: quiet noise with full-scale clicks at chosen frames.
class ClickInput : public ReleaseWaitInput {
public:
    // A frame is 4 bytes (two 16-bit samples), so 441000 frames make an input of 1764000 bytes.
    ClickInput(ULONGLONG frames, std::vector<ULONGLONG> clicks) : ReleaseWaitInput(frames * 4), m_clicks(std::move(clicks)) {}
    HRESULT Read(BYTE* buffer, DWORD bytes) override
    {
        // Taken before the base class reads, so it is the frame number at which this buffer
        // starts. The noise and the clicks depend on that number alone, which keeps them in place
        // however the reads are split.
        const ULONGLONG first = m_bytesRead.load() / 4;
        const HRESULT hr = CTestPlayerInput::Read(buffer, bytes);
        if (FAILED(hr))
            return hr;
        for (DWORD i = 0; i < bytes / 4; ++i) {
            const ULONGLONG frame = first + i;
            // The shift binds before the mask, which leaves 0 to 63, and subtracting 32 gives -32
            // to 31. Frame 0 yields -32; frame 1 yields 2654435761 >> 20 = 2531, masked to 35, so
            // 3. The signal is the same on each run.
            int16_t v = int16_t(int((frame * 2654435761u) >> 20 & 0x3F) - 32); // noise about 60 dB down
            for (ULONGLONG click : m_clicks)
                if (click == frame)
                    v = 30000;
            // The same sample goes to the left and the right channel, over whatever the base class
            // wrote there. Copying bytes avoids assuming that the buffer is aligned for 16-bit
            // access.
            std::memcpy(buffer + i * 4, &v, 2);
            std::memcpy(buffer + i * 4 + 2, &v, 2);
        }
        return hr;
    }
private:
    std::vector<ULONGLONG> m_clicks;
};

// A writer object made as the program makes it (count 1), released by the test.
struct Export {
    CWmWriteFile* writer = new CWmWriteFile(nullptr);
    RecordingStatus* status = new RecordingStatus;
    // Stays null until Start runs; the destructor waits only for an input that was handed over.
    ClickInput* started = nullptr;
    // Tests declare the input before the Export. Locals are destroyed in reverse order, so this
    // destructor runs while the input still exists and can wait for the writer to let go of it.
    ~Export()
    {
        if (writer != nullptr)
            writer->Release();
        // The thread's release may come after SetComplete: the input must outlive the object.
        if (started != nullptr)
            EXPECT_TRUE(started->WaitReleased());
        // Released last: by now the wait for the input has ended, so a writer thread still
        // reporting its end has had time to finish with the status.
        status->Release();
    }
    // Hands over the input and the callback, then opens the target. S_OK means only that the
    // export was started; its outcome comes through status, so callers wait for the completion
    // before they look at the file.
    HRESULT Start(ClickInput& input, const std::string& path, DWORD profile = kStereo128)
    {
        // Set before the calls that can fail, so the destructor waits for the writer's reference
        // to go even when OpenFile refuses.
        started = &input;
        writer->SetProfile(profile);
        // EXPECT rather than ASSERT: a fatal assertion returns without a value, which a function
        // returning HRESULT does not allow.
        EXPECT_EQ(writer->SetInput(&input, 0), S_OK);
        EXPECT_EQ(writer->SetCallback(status), S_OK);
        const CCVString target(Wide(path).c_str());
        return writer->OpenFile(&target, FALSE);
    }
};

bool Exists(const std::string& path)
{
    return std::filesystem::exists(path);
}

// Files in the folder whose names start with a dot (the writer's temporary files).
int HiddenFiles(const TempDir& dir)
{
    int n = 0;
    // File("") names the folder itself. rfind with position 0 can match only at the first
    // character, so ".x" counts and "out.wma" does not.
    for (const auto& entry : std::filesystem::directory_iterator(dir.File("")))
        n += entry.path().filename().string().rfind('.', 0) == 0 ? 1 : 0;
    return n;
}

// The frame of the largest left sample within radius of around.
INT64 PeakNear(const std::vector<int16_t>& pcm, INT64 around, INT64 radius)
{
    // Returned unchanged when the window holds no frame, for example when the decoded data is
    // empty.
    INT64 best = -1;
    int bestValue = -1;
    // The window is half open and clipped to the data: around 0 with radius 1000 it covers frames
    // 0 to 999. The vector holds interleaved stereo, hence size / 2 frames and index f * 2 for the
    // left sample.
    for (INT64 f = std::max<INT64>(0, around - radius); f < std::min<INT64>(INT64(pcm.size() / 2), around + radius); ++f) {
        const int v = std::abs(int(pcm[size_t(f) * 2]));
        // Starting from -1 lets even a silent first frame win, and the strict comparison keeps the
        // earliest of equal peaks.
        if (v > bestValue) {
            bestValue = v;
            best = f;
        }
    }
    return best;
}

} // namespace

TEST(AsfWriterProfiles, TheTableIsAscendingAndEveryNumberDecodesToItsEntry)
{
    ASSERT_GT(WmaProfileTable::GetCount(), 0u);
    CWmWriteFile* writer = new CWmWriteFile(nullptr);
    DWORD lastRate = 0;
    int lastChannels = 0;
    // The loop has no bound of its own: it goes one index past the table on purpose, checks that
    // GetProfile refuses it, and leaves by the break.
    for (int i = 0;; ++i) {
        DWORD number = 0, rate = 0;
        CCVString name;
        const HRESULT hr = writer->GetProfile(i, &number, &name, &rate);
        if (size_t(i) >= WmaProfileTable::GetCount()) {
            EXPECT_EQ(hr, E_FAIL);
            break;
        }
        ASSERT_EQ(hr, S_OK);
        const WMA_PROFILE* entry = WmaProfileTable::Find(number);
        // Compares pointers, not contents: the number reported for index i must lead back to the
        // very entry at i.
        ASSERT_EQ(entry, WmaProfileTable::GetAt(size_t(i)));
        EXPECT_EQ(number & WmaProfileTable::kVariableBitRateFlag, 0u);
        EXPECT_EQ(entry->bitRate, rate);
        EXPECT_GE(rate, 24000u);
        EXPECT_EQ(entry->sampleRate, 44100u);
        EXPECT_TRUE(entry->channels == 1 || entry->channels == 2);
        EXPECT_FALSE(name.IsEmpty());
        // Order is by rate, then by channel count, and it is strict, so two entries with the same
        // rate and channels fail here.
        EXPECT_TRUE(rate > lastRate || (rate == lastRate && entry->channels > lastChannels)) << i;
        lastRate = rate;
        lastChannels = entry->channels;
    }
    EXPECT_EQ(writer->GetProfile(-1, nullptr, nullptr, nullptr), E_FAIL);
    // The codec index is read with bit 24 masked off, so only the flag itself tells them apart.
    EXPECT_EQ(WmaProfileTable::Find(kStereo128 | WmaProfileTable::kVariableBitRateFlag), nullptr);
    EXPECT_EQ(WmaProfileTable::Find(WmaProfileTable::kNoProfile), nullptr);
    // Entries are numbered from 0, so the count itself is the first number past the end.
    EXPECT_EQ(WmaProfileTable::Find(DWORD(WmaProfileTable::GetCount())), nullptr);
    EXPECT_EQ(WmaProfileTable::Find(kStereo128 | (1u << 16)), nullptr); // no second codec
    writer->Release();
}

// The file's data rate over 10 s (header, index and the encoder's padding frames included).
double ExportedRate(const TempDir& dir, const WMA_PROFILE& profile, DWORD packetSize, std::string* path)
{
    *path = dir.File("p" + std::to_string(profile.number) + "-" + std::to_string(packetSize) + ".wma");
    ClickInput input(441000, {1000, 200000});
    Export job;
    // Must precede Start, because the export may already be running on its own thread when Start
    // returns.
    job.writer->GetEncoderForTest().SetPacketSizeForTest(packetSize);
    EXPECT_EQ(job.Start(input, *path, profile.number), S_OK);
    EXPECT_TRUE(job.status->WaitComplete());
    EXPECT_EQ(job.status->Error(), S_OK);
    // Bytes times 8 over 10 seconds: 240000 bytes give 192000 bit/s. A missing file yields 0,
    // which fails the caller's comparison, where file_size would throw.
    return Exists(*path) ? double(std::filesystem::file_size(*path)) * 8 / 10.0 : 0.0;
}

TEST(AsfWriter, EveryProfileExportsADecodableFileAtItsRate)
{
    TempDir dir("asfw-rates");
    const ULONGLONG frames = 441000;
    for (size_t i = 0; i < WmaProfileTable::GetCount(); ++i) {
        const WMA_PROFILE& profile = *WmaProfileTable::GetAt(i);
        SCOPED_TRACE(testing::Message() << profile.bitRate << " bit/s, " << profile.channels << " ch");
        std::string path;
        // The margin is 20 percent: a 192000 bit/s profile may come out between 153600 and 230400.
        // The call returns only after its Export is destroyed, so the writer's hold on the input
        // has been waited out before the reader opens the file.
        EXPECT_NEAR(ExportedRate(dir, profile, 0, &path), double(profile.bitRate), 0.2 * profile.bitRate);

        ReaderObject reader;
        ASSERT_EQ(OpenReader(reader.get(), path), S_OK);
        INT64 length = 0;
        EXPECT_EQ(reader->GetLengthFrames(&length), S_OK);
        EXPECT_EQ(length, INT64(frames));
        WAVEFORMATEX format{};
        ASSERT_EQ(reader->GetFormat(&format, nullptr), S_OK);
        EXPECT_EQ(format.nChannels, profile.channels);
        // Sized by the file's own channel count: 441000 samples for mono, 882000 for stereo. Read
        // takes bytes, hence the factor 2.
        std::vector<int16_t> pcm(size_t(frames) * format.nChannels);
        EXPECT_EQ(reader->Read(pcm.data(), 0, DWORD(pcm.size() * 2)), S_OK);
    }
    // The muxer's own packet size (3200 bytes) holds two 192 kbit/s frames and pads the rest.
    const WMA_PROFILE* p192 = nullptr;
    for (size_t i = 0; i < WmaProfileTable::GetCount(); ++i)
        if (WmaProfileTable::GetAt(i)->bitRate == 192000)
            p192 = WmaProfileTable::GetAt(i);
    ASSERT_NE(p192, nullptr);
    std::string path;
    // 1.2 × 192000 = 230400 is the upper limit of the check in the loop above, so this packet size
    // would have failed there.
    EXPECT_GT(ExportedRate(dir, *p192, 3200, &path), 1.2 * 192000);
}

TEST(AsfWriter, ClicksComeBackAtTheirFramesAndTheLengthIsExact)
{
    TempDir dir("asfw-clicks");
    for (ULONGLONG frames : {204800ull, 205000ull, 206000ull}) {
        SCOPED_TRACE(frames);
        // One click at the very start, one further in and one 100 frames before the end, so a
        // shift or a lost tail shows at either edge.
        const std::vector<ULONGLONG> clicks = {0, 3000, frames - 100};
        const std::string path = dir.File(std::to_string(frames) + ".wma");
        ClickInput input(frames, clicks);
        Export job;
        ASSERT_EQ(job.Start(input, path), S_OK);
        ASSERT_TRUE(job.status->WaitComplete());
        ASSERT_EQ(job.status->Error(), S_OK);

        ReaderObject reader;
        ASSERT_EQ(OpenReader(reader.get(), path), S_OK);
        INT64 length = 0;
        ASSERT_EQ(reader->GetLengthFrames(&length), S_OK);
        EXPECT_EQ(length, INT64(frames));
        std::vector<int16_t> pcm(size_t(frames) * 2);
        reader->Read(pcm.data(), 0, DWORD(pcm.size() * 2));
        // Searching 1000 frames to each side keeps the windows of neighbouring clicks apart (0 to
        // 999 and 2000 to 3999), so one click cannot stand in for another. The peak may be off by
        // at most 2 frames.
        for (ULONGLONG click : clicks)
            EXPECT_NEAR(double(PeakNear(pcm, INT64(click), 1000)), double(click), 2.0) << "click at " << click;
    }
}

TEST(AsfWriter, TagsAndTrackEndsAreTypedAttributesOfTheFile)
{
    TempDir dir("asfw-tags");
    const std::string path = dir.File("tags.wma");
    const ULONGLONG frames = 88200;
    ClickInput input(frames, {});
    Export job;
    // The last character of the title lies outside the 16-bit range and takes two UTF-16 units, so
    // a conversion that splits or drops surrogates is caught.
    const CCVString title(u"Mix \U0001D11E"), artist(u"DJ"), album(u"Night"), empty;
    const CCVString t1(u"One"), a1(u"First"), b1(u"Album 1"), t3(u"Three");
    // The entry at position 0 supplies the tags of the whole file. The later calls give the byte
    // position where a track ends, and those tracks are numbered from 000.
    job.writer->AddTrack(0, &title, &artist, &album);
    job.writer->AddTrack(44100 * 4 / 2, &t1, &a1, &b1); // 0.5 s
    job.writer->AddTrack(88200 * 4 / 2 + 4, &empty, &empty, &empty);
    job.writer->AddTrack(88200 * 4 - 4, &t3, nullptr, nullptr);
    ASSERT_EQ(job.Start(input, path), S_OK);
    const ULONGLONG started = CWmWriteFile::FileTimeNow();
    ASSERT_TRUE(job.status->WaitComplete());
    ASSERT_EQ(job.status->Error(), S_OK);

    CFile file;
    ASSERT_TRUE(file.Open(path.c_str(), CFile::modeRead));
    CAsfHeader header;
    ASSERT_EQ(header.ReadFrom(file), S_OK);
    const CAsfAttributeList& list = header.GetAttributes();
    // A missing attribute is recorded as a failure but yields a placeholder, so the remaining
    // checks still run and report.
    auto text = [&](std::u16string_view name) {
        const ASF_ATTRIBUTE* a = list.Find(name, 0);
        EXPECT_NE(a, nullptr) << Utf16ToUtf8(name);
        if (a == nullptr)
            return std::u16string(u"<none>");
        EXPECT_EQ(a->type, AsfDataType::String);
        return CAsfAttributeList::StringText(a->value);
    };
    auto qword = [&](std::u16string_view name) -> ULONGLONG {
        const ASF_ATTRIBUTE* a = list.Find(name, 0);
        EXPECT_NE(a, nullptr) << Utf16ToUtf8(name);
        if (a == nullptr)
            return ~0ull;
        EXPECT_EQ(a->type, AsfDataType::Qword);
        EXPECT_EQ(a->value.size(), 8u);
        ULONGLONG v = 0;
        // Copies at most 8 bytes, so a value of the wrong size fails the size check without
        // overrunning v.
        std::memcpy(&v, a->value.data(), std::min<size_t>(8, a->value.size()));
        return v;
    };
    EXPECT_EQ(text(u"Title"), u"Mix \U0001D11E");
    EXPECT_EQ(text(u"Author"), u"DJ");
    EXPECT_EQ(text(u"WM/AlbumTitle"), u"Night");
    // End × 10^6 / average bytes per second, in whole microseconds (176400 bytes/s).
    EXPECT_EQ(qword(u"CV/SubItemTrackEnd:000"), 500000u);
    EXPECT_EQ(qword(u"CV/SubItemTrackEnd:001"), 1000022u); // 176404 bytes: 1000022.67 truncated
    // The end is 88200 × 4 - 4 = 352796 bytes; 352796 × 10^6 / 176400 = 1999977.32, truncated.
    EXPECT_EQ(qword(u"CV/SubItemTrackEnd:002"), 1999977u);
    EXPECT_EQ(text(u"CV/SubItemTitle:000"), u"One");
    EXPECT_EQ(text(u"CV/SubItemAuthor:000"), u"First");
    EXPECT_EQ(text(u"CV/SubItemAlbumTitle:000"), u"Album 1");
    // Empty strings leave no attribute behind, yet the track keeps its number: its end is stored
    // under 001 and the next track stays 002. Null pointers act the same way for the third track.
    EXPECT_EQ(list.Find(u"CV/SubItemTitle:001", 0), nullptr);
    EXPECT_EQ(list.Find(u"CV/SubItemAuthor:001", 0), nullptr);
    EXPECT_EQ(list.Find(u"CV/SubItemAlbumTitle:001", 0), nullptr);
    EXPECT_EQ(text(u"CV/SubItemTitle:002"), u"Three");
    EXPECT_EQ(list.Find(u"CV/SubItemAuthor:002", 0), nullptr);
    const ULONGLONG encoded = qword(u"WM/EncodingTime");
    const ULONGLONG minute = 60ull * 10000000;
    // Both values are unsigned, so the smaller is subtracted from the larger to avoid wrapping.
    // The time is in units of 100 ns, which makes a minute 600000000.
    EXPECT_LT(encoded > started ? encoded - started : started - encoded, minute);

    ReaderObject reader;
    ASSERT_EQ(OpenReader(reader.get(), path), S_OK);
    const struct {
        INT64 us;
        const char16_t* title;
    } probes[] = {{0, u"One"}, {500000, u"One"}, {500001, u""}, {1500000, u"Three"}};
    for (const auto& probe : probes) {
        CCVString t, a, b;
        EXPECT_EQ(reader->GetSubItemAttributes(probe.us, &t, &a, &b), S_OK) << probe.us;
        EXPECT_EQ(std::u16string(t.View()), probe.title) << probe.us;
    }
    CCVString t, a, b;
    // Past the last track's end at 1999977 there is no track to report, though the file itself
    // runs to 2000000.
    EXPECT_EQ(reader->GetSubItemAttributes(2000000, &t, &a, &b), E_FAIL);
}

TEST(AsfWriter, AFailingStepEndsTheExportAndLeavesAnExistingFileAlone)
{
    const struct {
        CWmaFileEncoder::Step step;
        int nth;
        const char* what;
        bool stopsReading; // the export ends before the whole input was read
    } cases[] = {
        {CWmaFileEncoder::Step::EncoderOpen, 1, "encoder open", true},
        {CWmaFileEncoder::Step::MuxWrite, 1, "mux write of the header", true},
        {CWmaFileEncoder::Step::MuxWrite, 2, "mux write mid-export (a full disk)", true},
        {CWmaFileEncoder::Step::Block, 2, "a block mid-export", true},
        {CWmaFileEncoder::Step::Flush, 1, "flush", false},
        {CWmaFileEncoder::Step::Rename, 1, "rename", false},
    };
    TempDir dir("asfw-fail");
    for (const auto& c : cases) {
        for (bool existing : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.what << (existing ? ", over an existing file" : ""));
            const std::string path = dir.File("out.wma");
            // The cases share one path, so the result of the previous round is removed first;
            // removing a file that is not there is no error.
            std::filesystem::remove(path);
            if (existing)
                std::ofstream(path) << "old content";
            ClickInput input(441000, {});
            Export job;
            // Armed before the start, since the step may be reached on the writer's thread at
            // once.
            job.writer->InjectFault(c.step, c.nth);
            // Opening succeeds even when the encoder is set to fail: such errors reach the caller
            // through the status, not through this result.
            ASSERT_EQ(job.Start(input, path), S_OK);
            ASSERT_TRUE(job.status->WaitComplete());
            EXPECT_TRUE(FAILED(job.status->Error()));
            EXPECT_EQ(job.status->GetCompletion(), E_FAIL);
            EXPECT_EQ(job.status->Completions(), 1);
            if (existing)
                EXPECT_EQ(dectest::ReadBytes(path), Bytes({'o', 'l', 'd', ' ', 'c', 'o', 'n', 't', 'e', 'n', 't'}));
            else
                EXPECT_FALSE(Exists(path));
            // Checked right after the completion, so the temporary file has to be gone before the
            // writer reports its end.
            EXPECT_EQ(HiddenFiles(dir), 0);
            // Flush and rename come after the last read, so there the whole input has been
            // consumed; the other faults cut reading short.
            EXPECT_EQ(input.m_bytesRead.load() < input.m_length, c.stopsReading);
            EXPECT_EQ(input.m_outputRuns.load(), 0);
            EXPECT_FALSE(input.m_active.load());
        }
    }
}

TEST(AsfWriter, ACancelBetweenBlocksEndsWithinOneBlockAndLeavesNoFile)
{
    TempDir dir("asfw-cancel");
    const std::string path = dir.File("cancel.wma");
    ClickInput input(441000, {});
    Export job;
    RecordingStatus* status = job.status;
    // Installed before the start. Testing for equality makes the request once, when the second
    // block has been read.
    input.m_onRead = [status](ULONGLONG bytes) {
        if (bytes == 2 * CWmWriteFile::kBlockBytes)
            status->RequestCancel();
    };
    ASSERT_EQ(job.Start(input, path), S_OK);
    ASSERT_TRUE(job.status->WaitComplete());
    // The cancel must be noticed before a third read.
    EXPECT_EQ(input.m_reads.load(), 2);
    // A cancelled export still completes once, and the cancel is not reported as an error.
    EXPECT_EQ(job.status->Error(), S_OK);
    EXPECT_EQ(job.status->Completions(), 1);
    EXPECT_FALSE(Exists(path));
    EXPECT_EQ(HiddenFiles(dir), 0);
}

TEST(AsfWriter, AnEmptyInputCompletesWithProgressZero)
{
    TempDir dir("asfw-empty");
    ClickInput input(0, {});
    Export job;
    ASSERT_EQ(job.Start(input, dir.File("empty.wma")), S_OK);
    ASSERT_TRUE(job.status->WaitComplete());
    EXPECT_EQ(job.status->Error(), S_OK);
    // Exactly one report of 0 is expected. Dividing by the zero length would give a NaN, which
    // equals nothing and would fail here.
    EXPECT_EQ(job.status->Progress(), std::vector<float>({0.0f}));
    EXPECT_EQ(input.m_reads.load(), 0);
}

TEST(AsfWriter, SetUpIsCheckedBeforeAnythingStarts)
{
    TempDir dir("asfw-setup");
    const CCVString path(Wide(dir.File("x.wma")).c_str());
    CTestPlayerInput first(2, 4000), second(2, 4000);
    RecordingStatus* status = new RecordingStatus;
    RecordingStatus* other = new RecordingStatus;
    CWmWriteFile* writer = new CWmWriteFile(nullptr);
    writer->SetProfile(kStereo128);
    EXPECT_EQ(writer->OpenFile(&path, FALSE), E_FAIL); // neither input nor callback
    EXPECT_EQ(writer->SetInput(&first, 0), S_OK);
    EXPECT_EQ(writer->SetInput(&second, 0), E_FAIL);
    EXPECT_EQ(writer->OpenFile(&path, FALSE), E_FAIL); // no callback
    EXPECT_EQ(writer->SetCallback(status), S_OK);
    EXPECT_EQ(writer->SetCallback(other), E_FAIL);
    // A refused input or callback must not be kept: the second input has only the test's
    // reference, the first has the writer's as well.
    EXPECT_EQ(second.m_refs.load(), 1);
    EXPECT_EQ(first.m_refs.load(), 2);

    for (DWORD bad : {WmaProfileTable::kNoProfile, kStereo128 | WmaProfileTable::kVariableBitRateFlag,
                      DWORD(WmaProfileTable::GetCount())}) {
        // SetProfile's result is not looked at; a bad number has to be refused by OpenFile.
        writer->SetProfile(bad);
        EXPECT_EQ(writer->OpenFile(&path, FALSE), E_FAIL) << std::hex << bad;
    }
    first.m_failFormat = true;
    writer->SetProfile(kStereo128);
    EXPECT_EQ(writer->OpenFile(&path, FALSE), E_FAIL);
    // The refused attempts must leave the writer idle, and the count of completions below shows
    // that none of them was reported as an export that ended.
    EXPECT_EQ(writer->IsOpen(), S_FALSE);
    EXPECT_EQ(writer->IsPlaying(), S_FALSE);
    EXPECT_EQ(writer->SetBufferSize(1000), S_FALSE);
    EXPECT_EQ(writer->Play(), S_FALSE);
    EXPECT_EQ(writer->Stop(), S_FALSE);
    EXPECT_EQ(writer->Close(), S_FALSE);
    EXPECT_EQ(writer->RemoveInput(&first), S_FALSE);
    EXPECT_EQ(writer->ToggleSharedRender(), E_NOTIMPL);
    EXPECT_EQ(status->Completions(), 0);
    EXPECT_FALSE(Exists(dir.File("x.wma")));
    // The writer goes first, because its destruction is what gives back the reference on the input
    // checked next.
    writer->Release();
    EXPECT_EQ(first.m_refs.load(), 1);
    status->Release();
    other->Release();
}

// The caller releases the object while its thread still waits for the input: the thread's own
// reference keeps it alive until the export is done.
TEST(AsfWriterConcurrency, TheObjectOutlivesTheCallersReleaseUntilTheThreadEnds)
{
    TempDir dir("asfw-life");
    const std::string path = dir.File("life.wma");
    ClickInput input(44100, {});
    // Holds the export back, so the caller's release below surely comes before the thread is done.
    input.m_ready = false;
    // Counted before the Export creates its writer, so that one object accounts for the difference
    // of 1.
    const LONG before = AsfModule::GetObjectCount();
    Export job;
    ASSERT_EQ(job.Start(input, path), S_OK);
    EXPECT_EQ(job.writer->IsOpen(), S_OK);
    job.writer->Release();
    // Cleared so that the destructor of Export does not release the same reference twice.
    job.writer = nullptr;
    EXPECT_EQ(AsfModule::GetObjectCount(), before + 1); // the thread's reference
    input.m_ready = true;
    ASSERT_TRUE(job.status->WaitComplete());
    EXPECT_EQ(job.status->Error(), S_OK);
    EXPECT_TRUE(Exists(path));
    ASSERT_TRUE(input.WaitReleased());
}
