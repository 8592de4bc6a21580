// The request-head parser, the chunk layout and the live encoder's output (header and packets).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CHttpRequestHead.h"
#include "CWebcastEncoder.h"
#include "MmsFraming.h"

namespace {

using Result = CHttpRequestHead::Result;

// A GET head of exactly total bytes (padded in one header line).
std::string GetHeadOfSize(size_t total)
{
    const std::string start = "GET / HTTP/1.0\r\nX-Pad: ";
    const std::string end = "\r\n\r\n";
    // The a's fill what the 23 bytes of start and the 4 bytes of end leave over, so total must be
    // at least 27. A smaller value would wrap the unsigned subtraction into a huge count.
    return start + std::string(total - start.size() - end.size(), 'a') + end;
}

// The bytes are a std::string and not a character pointer because a case may hold a zero byte. The
// binary row passes its length of 4 for that reason: a plain literal would end before its last
// byte.
struct HEAD_CASE {
    const char* name;
    std::string bytes;
    Result expected;
};

TEST(RequestHead, Table)
{
    const std::vector<HEAD_CASE> cases = {
        {"get", "GET / HTTP/1.0\r\nHost: a\r\nPragma: xPlayStrm=1\r\n\r\n", Result::Get},
        {"get with body after the head", "GET /x HTTP/1.1\r\n\r\nrest", Result::Get},
        {"bare line feeds", "GET / HTTP/1.0\n\n", Result::Get},
        {"post", "POST / HTTP/1.0\r\nContent-Length: 0\r\n\r\n", Result::NotGet},
        {"head method", "HEAD / HTTP/1.0\r\n\r\n", Result::NotGet},
        {"lower-case get is another method", "get / HTTP/1.0\r\n\r\n", Result::NotGet},
        {"no blank line yet", "GET / HTTP/1.0\r\nHost: a\r\n", Result::Incomplete},
        {"request line cut", "GET / HT", Result::Incomplete},
        {"empty", "", Result::Incomplete},
        {"binary", std::string("\x16\x03\x01\x00", 4), Result::Malformed},
        {"no version", "GET /\r\n\r\n", Result::Malformed},
        {"bad version", "GET / HTTP/one\r\n\r\n", Result::Malformed},
        {"header without colon", "GET / HTTP/1.0\r\nnonsense\r\n\r\n", Result::Malformed},
        {"control byte in header", std::string("GET / HTTP/1.0\r\nA: \x01\r\n\r\n"), Result::Malformed},
        {"empty target", "GET  HTTP/1.0\r\n\r\n", Result::Malformed},
        // The size limit sits exactly at kMaxHeadBytes.
        {"head of the limit", GetHeadOfSize(CHttpRequestHead::kMaxHeadBytes), Result::Get},
        {"head one past the limit", GetHeadOfSize(CHttpRequestHead::kMaxHeadBytes + 1), Result::TooLarge},
        {"100 KB without blank line", "GET / HTTP/1.0\r\nX: " + std::string(100000, 'a'), Result::TooLarge},
    };
    for (const HEAD_CASE& c : cases) {
        // Each row gets a parser of its own, so the state left by one head cannot change the
        // result of the next.
        CHttpRequestHead head;
        EXPECT_EQ(head.Parse(c.bytes), c.expected) << c.name;
    }
}

TEST(RequestHead, GivesMethodTargetAndLength)
{
    CHttpRequestHead head;
    const std::string bytes = "GET /live HTTP/1.0\r\nA: b\r\n\r\nextra";
    ASSERT_EQ(head.Parse(bytes), Result::Get);
    EXPECT_EQ(head.GetMethod(), "GET");
    EXPECT_EQ(head.GetTarget(), "/live");
    // The five bytes of "extra" are not counted: the string is 33 bytes long and the head, with
    // its blank line, is 28. The caller can tell from this where the head ends.
    EXPECT_EQ(head.GetHeadBytes(), bytes.size() - 5);
}

// Reads two bytes, low byte first. The cast to uint8_t comes before the widening because a signed
// char of 0xFF would otherwise spread its sign over the upper bits. There is no range check, so at
// + 1 must lie inside s.
uint32_t Le16(const std::string& s, size_t at)
{
    return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8;
}

// The low half comes first: bytes 04 03 02 01 give 0x0304 | 0x0102 << 16, which is 0x01020304.
uint32_t Le32(const std::string& s, size_t at)
{
    return Le16(s, at) | Le16(s, at + 2) << 16;
}

TEST(Framing, DataChunkLayout)
{
    std::string out;
    const uint8_t payload[3] = {7, 8, 9};
    // The four bytes of the sequence number all differ, so a swapped or shifted byte shows up in
    // the checks below.
    ASSERT_TRUE(MmsFraming::AppendChunk(out, MmsFraming::kDataChunk, 0x01020304, payload, 3));
    // Four bytes of type and length, eight bytes of extension, then the payload. The length field
    // counts the last two parts, here 8 + 3 = 11.
    ASSERT_EQ(out.size(), 4u + 8u + 3u);
    EXPECT_EQ(out.substr(0, 2), "$D");
    EXPECT_EQ(Le16(out, 2), 11u);           // extension and payload
    EXPECT_EQ(Le32(out, 4), 0x01020304u);   // sequence
    EXPECT_EQ(uint8_t(out[8]), 0);
    EXPECT_EQ(uint8_t(out[9]), 0x04);       // sequence low byte
    EXPECT_EQ(Le16(out, 10), 11u);          // length again
    EXPECT_EQ(out.substr(12), std::string("\x07\x08\x09"));
}

TEST(Framing, HeaderAndEndChunks)
{
    std::string out;
    const std::string header(500, 'h');
    ASSERT_TRUE(MmsFraming::AppendChunk(out, MmsFraming::kHeaderChunk, 0,
                                        reinterpret_cast<const uint8_t*>(header.data()), header.size()));
    EXPECT_EQ(out.substr(0, 2), "$H");
    EXPECT_EQ(Le16(out, 2), 508u);
    // The end chunk is appended to the same string, so its offsets are counted from here.
    const size_t at = out.size();
    MmsFraming::AppendEndChunk(out, 5);
    ASSERT_EQ(out.size() - at, 8u);
    EXPECT_EQ(out.substr(at, 2), "$E");
    // An end chunk has no eight-byte extension; its length covers only the four-byte number that
    // follows.
    EXPECT_EQ(Le16(out, at + 2), 4u);
    EXPECT_EQ(Le32(out, at + 4), 5u);
}

TEST(Framing, PayloadLimitOfTheLengthField)
{
    std::string out;
    std::vector<uint8_t> payload(MmsFraming::kMaxPayloadBytes + 1);
    EXPECT_FALSE(MmsFraming::AppendChunk(out, MmsFraming::kDataChunk, 0, payload.data(), payload.size()));
    // A refused chunk must leave the string untouched, so that the next append starts at offset 0
    // again.
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(MmsFraming::AppendChunk(out, MmsFraming::kDataChunk, 0, payload.data(), payload.size() - 1));
    // The length includes the eight extension bytes, so the largest payload is 65535 - 8 = 65527
    // bytes.
    EXPECT_EQ(Le16(out, 2), 0xFFFFu);
}

// The ASF header object's GUID and the data object's.
const uint8_t kHeaderGuid[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const uint8_t kDataGuid[16] = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                               0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};

TEST(WebcastEncoder, BroadcastHeaderAndFixedPackets)
{
    CWebcastEncoder encoder;
    // The derived fields must agree with each other: 2 channels of 16 bits make a block of 4
    // bytes, and 44100 blocks make 176400 bytes a second.
    const WAVEFORMATEX format{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
    ASSERT_EQ(encoder.Open(*WmaProfileTable::GetAt(6), format), S_OK);
    const std::string& header = encoder.GetHeader();
    // This has to stop the test on failure, because the reads below use fixed offsets into the
    // header.
    ASSERT_GT(header.size(), 50u + 30u);
    EXPECT_EQ(std::memcmp(header.data(), kHeaderGuid, 16), 0);
    // The header object, then exactly the data object's 50-byte head.
    const size_t headerObject = Le32(header, 16);
    ASSERT_EQ(header.size(), headerObject + 50);
    EXPECT_EQ(std::memcmp(header.data() + headerObject, kDataGuid, 16), 0);

    // Three seconds of sound, 529200 bytes. Only the high byte of each 16-bit sample is set,
    // running from 0 to 49, so the signal is a sawtooth with a peak of 49 * 256 = 12544 and not
    // silence.
    std::vector<BYTE> pcm(44100 * 4 * 3);
    for (size_t i = 0; i < pcm.size(); i += 2)
        pcm[i + 1] = BYTE((i / 2) % 50);
    std::vector<std::string> packets;
    // Blocks of 65536 bytes need nine writes; the last one carries the remaining 4912 bytes.
    for (size_t at = 0; at < pcm.size(); at += 0x10000)
        ASSERT_EQ(encoder.Write(pcm.data() + at, DWORD(std::min<size_t>(0x10000, pcm.size() - at)), packets), S_OK);
    // Without a minimum count the size check below would pass on an empty list.
    ASSERT_GE(packets.size(), 5u);
    for (const std::string& packet : packets)
        EXPECT_EQ(packet.size(), encoder.GetPacketSize());
}

TEST(WebcastEncoder, RefusesFormatsItCannotEncode)
{
    // The first two rows are consistent in themselves, with block sizes of 6 and 12 bytes, so they
    // differ from the accepted format only in sample depth or channel count. The third is float
    // with a rate of zero.
    const WAVEFORMATEX cases[] = {
        {WAVE_FORMAT_PCM, 2, 44100, 264600, 6, 24, 0},
        {WAVE_FORMAT_PCM, 6, 44100, 529200, 12, 16, 0},
        {WAVE_FORMAT_IEEE_FLOAT, 2, 0, 0, 8, 32, 0},
    };
    for (const WAVEFORMATEX& format : cases) {
        CWebcastEncoder encoder;
        // The profile is the one that opens with 16-bit stereo above, so the refusal comes from
        // the format.
        EXPECT_EQ(encoder.Open(*WmaProfileTable::GetAt(6), format), E_INVALIDARG);
    }
}

} // namespace
