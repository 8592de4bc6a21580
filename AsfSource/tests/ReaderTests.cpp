// The Windows Media reader on files ffmpeg makes at test time: format and length from the
// header, reads equal to one sequential decode wherever they start, the end of the stream.
#include <memory>
#include <random>

#include "AsfTestSupport.h"

using namespace asftest;

namespace {

struct RateCase {
    int kbps;
    int channels;
    // ASF data packet size (0: ffmpeg's). At 24 kbit/s the decoder adds pseudo-random noise
    // whose state never settles after a restart; with 1111-byte packets restarts land where it
    // differs, so the anchors refuse them and the reader falls back to an earlier start.
    int packetSize = 0;
};

std::vector<std::string> PacketArgs(const RateCase& c)
{
    if (c.packetSize == 0)
        return {};
    return {"-packet_size", std::to_string(c.packetSize)};
}

TEST(AsfReader, FormatAndLengthComeFromTheHeader)
{
    TempDir dir("asf-format");
    const std::string path = MakeWma(dir, "f", 3.0, 1, 96);
    const Bytes file = dectest::ReadBytes(path);
    const std::optional<RawObject> properties = FindObject(HeaderObjects(file), AsfGuid::kFilePropertiesObject);
    ASSERT_TRUE(properties);
    const uint64_t playDuration = GetLE(file, properties->offset + 64, 8);
    const uint64_t preroll = GetLE(file, properties->offset + 80, 8);
    const uint64_t bitrate = GetLE(file, properties->offset + 100, 4);

    ReaderObject reader;
    DWORD rate = 0;
    EXPECT_EQ(reader->GetSampleRate(&rate), E_FAIL);
    EXPECT_EQ(rate, 1u);
    ASSERT_EQ(OpenReader(reader.get(), path), S_OK);
    EXPECT_EQ(OpenReader(reader.get(), path), E_FAIL); // one file per object
    EXPECT_EQ(reader->HasLength(), S_OK);
    WAVEFORMATEX format{};
    format.cbSize = 22; // whatever the caller asks, the classic record comes back
    DWORD bitsPerSecond = 0;
    ASSERT_EQ(reader->GetFormat(&format, &bitsPerSecond), S_OK);
    EXPECT_EQ(format.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(format.nChannels, 1);
    EXPECT_EQ(format.nSamplesPerSec, 44100u);
    EXPECT_EQ(format.nBlockAlign, 2);
    EXPECT_EQ(format.wBitsPerSample, 16);
    EXPECT_EQ(format.nAvgBytesPerSec, 88200u);
    EXPECT_EQ(format.cbSize, 0);
    EXPECT_EQ(bitsPerSecond, bitrate);
    // "Duration" (100 ns) to frames, rounded half up.
    const INT64 expectedFrames = INT64((playDuration - preroll * 10000) * 44100 * 2 + 5000000) / 10000000 / 2;
    INT64 frames = 0, bytes = 0;
    EXPECT_EQ(reader->GetLengthFrames(&frames), S_OK);
    EXPECT_EQ(frames, expectedFrames);
    EXPECT_EQ(reader->GetLengthBytes(&bytes), S_OK);
    EXPECT_EQ(bytes, expectedFrames * 2);
    EXPECT_EQ(reader->GetSampleRate(&rate), S_OK);
    EXPECT_EQ(rate, 44100u);
    BYTE* none = nullptr;
    EXPECT_EQ(reader->Read(none, 0, 4), E_POINTER);
    BYTE lead[8];
    EXPECT_EQ(reader->Read(lead, -8, sizeof lead), S_OK); // before the stream: silence
    EXPECT_EQ(Bytes(lead, lead + 8), Bytes(8, 0));

    // Close frees the decoder; what was learnt of the file stays.
    EXPECT_EQ(reader->Close(), S_OK);
    EXPECT_EQ(reader->Read(lead, 0, sizeof lead), E_FAIL);
    EXPECT_EQ(reader->HasLength(), S_OK);
    EXPECT_EQ(reader->GetLengthFrames(&frames), S_OK);
    EXPECT_EQ(frames, expectedFrames);
}

// A file whose "Duration" is missing (a broadcast file) or 0 (a preroll as long as the play
// duration) opens, but has no length and no format; its audio still decodes.
TEST(AsfReader, WithoutADurationThereIsNoLength)
{
    TempDir dir("asf-noduration");
    const std::string source = MakeWma(dir, "d", 2.0, 2, 64);
    const Bytes original = dectest::ReadBytes(source);
    const size_t at = FindObject(HeaderObjects(original), AsfGuid::kFilePropertiesObject)->offset;
    const std::pair<const char*, void (*)(Bytes&, size_t)> cases[] = {
        {"broadcast", [](Bytes& f, size_t p) { SetLE(f, p + 88, GetLE(f, p + 88, 4) | 1, 4); }},
        {"preroll as long as the file", [](Bytes& f, size_t p) { SetLE(f, p + 80, GetLE(f, p + 64, 8) / 10000, 8); }},
    };
    for (const auto& [what, damage] : cases) {
        Bytes file = original;
        damage(file, at);
        const std::string path = dir.File("case.wma");
        dectest::WriteBytes(path, file);
        ReaderObject reader;
        ASSERT_EQ(OpenReader(reader.get(), path), S_OK) << what;
        EXPECT_EQ(reader->HasLength(), S_FALSE) << what;
        WAVEFORMATEX format{};
        EXPECT_EQ(reader->GetFormat(&format, nullptr), E_FAIL) << what;
        INT64 frames = -1;
        EXPECT_EQ(reader->GetLengthFrames(&frames), S_OK);
        EXPECT_EQ(frames, 0) << what;
        Bytes pcm(4096);
        EXPECT_EQ(reader->Read(pcm.data(), 40000, DWORD(pcm.size())), S_OK) << what;
        EXPECT_NE(pcm, Bytes(4096, 0)) << what;
    }
}

// A restarted run that disagrees with the index after its anchor (here: an entry whose hash was
// changed) is replaced by a run from the start, and the blocks stay those of the sequential
// decode.
TEST(AsfDecoder, ARestartThatGoesAstrayIsReplacedByARunFromTheStart)
{
    TempDir dir("asf-astray");
    const std::string path = MakeWma(dir, "a", 8.0, 2, 128);
    auto open = [&](CAsfDecoder& decoder) {
        auto file = std::make_unique<CFile>();
        ASSERT_TRUE(file->Open(path.c_str(), CFile::modeRead));
        ASSERT_EQ(decoder.Open(std::move(file), 0), S_OK);
    };
    CAsfDecoder decoder;
    open(decoder);
    std::vector<std::pair<INT64, std::vector<int16_t>>> blocks;
    const ASF_DECODED_BLOCK* block = nullptr;
    INT64 position = 0;
    while (decoder.ReadBlock(&block, &position) == S_OK)
        blocks.emplace_back(position, block->samples);
    ASSERT_GT(decoder.GetIndex().GetCount(), 10);
    // Seek back into the middle; the entry after the target's anchor no longer matches.
    const int anchor = decoder.GetIndex().GetCount() / 2;
    const INT64 target = decoder.GetIndex().GetAt(anchor).position + 10;
    decoder.IndexForTests().At(anchor + 1).hash ^= 1;
    INT64 next = 0;
    ASSERT_EQ(decoder.SeekTo(target, &next), S_OK);
    EXPECT_EQ(decoder.GetRestartCount(), 1u);
    EXPECT_EQ(decoder.GetFailedAnchorCount(), 0u);
    size_t i = 0;
    while (i < blocks.size() && blocks[i].first != next)
        ++i;
    ASSERT_LT(i, blocks.size());
    for (; i < blocks.size() && decoder.ReadBlock(&block, &position) == S_OK; ++i) {
        ASSERT_EQ(position, blocks[i].first);
        ASSERT_TRUE(block->samples == blocks[i].second) << "block at " << position;
    }
    EXPECT_EQ(i, blocks.size());
    EXPECT_EQ(decoder.GetRecoveryCount(), 1u);
}

class AsfReaderExactness : public testing::TestWithParam<RateCase> {};

// Reads count bytes at position and compares them with the sequential decode (zero past its
// end); the result must be S_OK inside the stream and S_FALSE once the range passes its end.
void ExpectRead(CPcmReaderWma* reader, const Bytes& stream, INT64 position, DWORD count, const char* what)
{
    Bytes got(count, 0xAB);
    const HRESULT hr = reader->Read(got.data(), position, count);
    const bool pastEnd = position + INT64(count) > INT64(stream.size());
    EXPECT_EQ(hr, pastEnd ? S_FALSE : S_OK) << what << " at " << position;
    const Bytes expected = dectest::Expected(stream, position, count);
    if (got != expected) {
        size_t first = 0;
        while (got[first] == expected[first])
            ++first;
        ADD_FAILURE() << what << ": read at " << position << " of " << count << " differs from byte " << first;
    }
}

// The whole stream of a file through a fresh reader, front to back in reads of chunk bytes:
// such a read never seeks in the file and never decodes anything twice.
Bytes SequentialDecode(const std::string& path, DWORD chunk)
{
    ReaderObject sequential;
    EXPECT_EQ(OpenReader(sequential.get(), path), S_OK);
    const Bytes stream = ReadAll(sequential.get(), chunk);
    EXPECT_EQ(sequential->GetDecoder().GetRestartCount(), 0u);
    EXPECT_EQ(sequential->GetDecoder().GetDiscardedFrames(), 0u);
    EXPECT_EQ(sequential->GetSeekCount(), 1u); // the first read, from the initial position
    return stream;
}

TEST_P(AsfReaderExactness, ReadsEqualTheSequentialDecode)
{
    const RateCase c = GetParam();
    TempDir dir("asf-exact");
    const std::string path = MakeWma(dir, "x", 12.0, c.channels, c.kbps, PacketArgs(c));
    const Bytes stream = SequentialDecode(path, 65536);
    ASSERT_GT(stream.size(), 44100u * 4 * 10 / 2);
    EXPECT_EQ(stream, FfmpegDecode(dir, path, "x"));

    {
        // One read of the whole stream: far more decoded blocks (about 260) than rounds a cap
        // of 128 would allow; every round brings bytes, so it is served whole.
        ReaderObject whole;
        ASSERT_EQ(OpenReader(whole.get(), path), S_OK);
        ExpectRead(whole.get(), stream, 0, DWORD(stream.size()), "the whole stream at once");
        EXPECT_EQ(whole->GetLastReadStalls(), 1); // the first round, before anything was decoded
    }

    ReaderObject reader;
    ASSERT_EQ(OpenReader(reader.get(), path), S_OK);
    const INT64 blockAlign = 2 * c.channels;
    ExpectRead(reader.get(), stream, 0, 8192, "start");
    // Past the decoder position: within 200 bytes decoding goes on, from 200 on it seeks.
    for (INT64 offset : {0, 1, 2047, 2048, 199, 200}) {
        const INT64 at = reader->GetDecoderPosition() + offset;
        const ULONGLONG seeks = reader->GetSeekCount();
        ExpectRead(reader.get(), stream, at, 3001, "past the decoder position");
        EXPECT_EQ(reader->GetSeekCount() - seeks, offset >= 200 ? 1u : 0u) << "offset " << offset;
    }
    const INT64 size = INT64(stream.size());
    const INT64 mid = size / 2 / blockAlign * blockAlign + 7;
    ExpectRead(reader.get(), stream, mid, 50000, "forward to mid-file");
    // After a seek the decoder position is the true end of what was decoded, never the
    // position asked for.
    EXPECT_EQ(reader->GetDecoderPosition() % blockAlign, 0);
    EXPECT_EQ(reader->GetDecoderPosition(), reader->GetDecoder().GetNextPosition() * blockAlign);
    ExpectRead(reader.get(), stream, size / 5 + 3, 30000, "back to a fifth");
    EXPECT_GE(reader->GetDecoder().GetRestartCount(), 1u);
    ExpectRead(reader.get(), stream, size * 4 / 5 + 1, 20000, "forward to four fifths");
    ExpectRead(reader.get(), stream, size / 3, 20000, "back to a third");
    ExpectRead(reader.get(), stream, size - 3000, 6000, "across the last frame");
    ExpectRead(reader.get(), stream, 12, 5000, "back to the start");
    ExpectRead(reader.get(), stream, size + 10000, 4096, "wholly past the end");
    EXPECT_EQ(reader->GetLastReadStalls(), CPcmReaderWma::kMaxStalledRounds);
    if (c.packetSize != 0) {
        EXPECT_GT(reader->GetDecoder().GetFailedAnchorCount(), 0u);
    } else {
        // On these files every restart is settled at its anchor and stays on the sequential
        // decode's path: no restart is thrown away.
        EXPECT_EQ(reader->GetDecoder().GetFailedAnchorCount(), 0u);
        EXPECT_EQ(reader->GetDecoder().GetRecoveryCount(), 0u);
    }
}

TEST_P(AsfReaderExactness, RandomReadsEqualTheSequentialDecode)
{
    const RateCase c = GetParam();
    TempDir dir("asf-random");
    const std::string path = MakeWma(dir, "r", 9.0, c.channels, c.kbps, PacketArgs(c));
    const Bytes stream = SequentialDecode(path, 8000);
    ReaderObject reader;
    ASSERT_EQ(OpenReader(reader.get(), path), S_OK);
    std::mt19937 random(uint32_t(c.kbps * 3 + c.channels));
    std::uniform_int_distribution<INT64> position(-3000, INT64(stream.size()) + 3000);
    std::uniform_int_distribution<int> count(1, 40000);
    for (int i = 0; i < 40 && !HasFailure(); ++i)
        ExpectRead(reader.get(), stream, position(random), DWORD(count(random)), "random");
}

INSTANTIATE_TEST_SUITE_P(Rates, AsfReaderExactness,
                         testing::Values(RateCase{24, 1}, RateCase{24, 2}, RateCase{64, 1}, RateCase{64, 2},
                                         RateCase{128, 1}, RateCase{128, 2}, RateCase{320, 1}, RateCase{320, 2},
                                         RateCase{24, 1, 1111}),
                         [](const testing::TestParamInfo<RateCase>& info) {
                             return std::to_string(info.param.kbps) + "k_" +
                                    (info.param.channels == 1 ? "mono" : "stereo") +
                                    (info.param.packetSize ? "_packets" + std::to_string(info.param.packetSize) : "");
                         });

} // namespace
