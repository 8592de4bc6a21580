// The framing of the streamed Windows Media form over HTTP: after the response head, each piece
// of the stream is a chunk of type (2 bytes, "$H" header, "$D" data, "$E" end), length (2
// bytes, little-endian, the bytes after these four) and an extension, then the payload.
//
// Header and data chunks carry an 8-byte extension: sequence (4 bytes), 0, the sequence's low
// byte, and the length again. The end chunk carries only the 4-byte sequence, which is what
// players read for it.
//
// Threads: any (pure functions).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace MmsFraming {

constexpr uint16_t kHeaderChunk = 0x4824; // "$H"
constexpr uint16_t kDataChunk = 0x4424;   // "$D"
constexpr uint16_t kEndChunk = 0x4524;    // "$E"
constexpr size_t kChunkHeadBytes = 4;
constexpr size_t kExtensionBytes = 8;
constexpr size_t kEndExtensionBytes = 4;
// The largest payload of a header or data chunk (the length field is 16 bits).
constexpr size_t kMaxPayloadBytes = 0xFFFF - kExtensionBytes;

// Appends a header or data chunk holding payload to out; false (out unchanged) when the
// payload is larger than kMaxPayloadBytes.
bool AppendChunk(std::string& out, uint16_t type, uint32_t sequence, const uint8_t* payload, size_t bytes);
// Appends the end-of-stream chunk.
void AppendEndChunk(std::string& out, uint32_t sequence);

// The response head sent before the first chunk.
const std::string& ResponseHead();

} // namespace MmsFraming
