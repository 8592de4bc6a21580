/*
 * Serializes stream chunks by appending bytes low byte first to a caller-owned string, so the wire
 * form does not depend on the host's byte order or struct padding.
 */
#include "MmsFraming.h"

namespace {

void PutLe16(std::string& out, uint32_t v)
{
    out.push_back(char(v & 0xFF));
    out.push_back(char((v >> 8) & 0xFF));
}

void PutLe32(std::string& out, uint32_t v)
{
    PutLe16(out, v & 0xFFFF);
    PutLe16(out, v >> 16);
}

} // namespace

namespace MmsFraming {

bool AppendChunk(std::string& out, uint16_t type, uint32_t sequence, const uint8_t* payload, size_t bytes)
{
    // Tested before the first append, so a refused payload leaves no half-written chunk in out.
    if (bytes > kMaxPayloadBytes)
        return false;
    // Counts the extension but not the type and length fields themselves: a 1000-byte payload
    // gives 1008, sent as F0 03, and out grows by 1012 bytes.
    const uint32_t length = uint32_t(bytes + kExtensionBytes);
    out.reserve(out.size() + kChunkHeadBytes + length);
    PutLe16(out, type);
    PutLe16(out, length);
    PutLe32(out, sequence);
    out.push_back('\0');
    out.push_back(char(sequence & 0xFF));
    PutLe16(out, length);
    out.append(reinterpret_cast<const char*>(payload), bytes);
    return true;
}

void AppendEndChunk(std::string& out, uint32_t sequence)
{
    PutLe16(out, kEndChunk);
    PutLe16(out, uint32_t(kEndExtensionBytes));
    PutLe32(out, sequence);
}

const std::string& ResponseHead()
{
    static const std::string head = "HTTP/1.0 200 OK\r\n"
                                    "Content-Type: application/x-mms-framed\r\n"
                                    "Pragma: no-cache\r\n"
                                    "Cache-Control: no-cache\r\n"
                                    "Connection: close\r\n"
                                    "\r\n";
    return head;
}

} // namespace MmsFraming
