// Test support of the AsfSource tests: Windows Media files made at test time by the ffmpeg
// program from a known signal, readers made directly (the component's own class) or through
// the component loader, and the header bytes of a file.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AsfGuids.h"
#include "CAsfHeader.h"
#include "CPcmReaderWma.h"
#include "DecoderTestSupport.h"
#include "File.h"
#include "Utf.h"

namespace asftest {

using dectest::Bytes;
using dectest::TempDir;

// A stereo or mono Windows Media file (WMA 2) of the test signal at 44100 Hz, made by ffmpeg
// with these further arguments (metadata, say) before the output name.
inline std::string MakeWma(const TempDir& dir, const std::string& name, double seconds, int channels, int kbps,
                           const std::vector<std::string>& extra = {})
{
    const int rate = 44100;
    const std::string wave = dir.File(name + ".wav");
    dectest::WriteWave16(wave, dectest::MakeSignal(int(seconds * rate), channels, rate, uint32_t(kbps * 10 + channels)),
                         channels, rate);
    const std::string out = dir.File(name + ".wma");
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", wave, "-c:a", "wmav2", "-b:a",
                                     std::to_string(kbps) + "k"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(out);
    EXPECT_EQ(dectest::RunTool(args), 0) << "ffmpeg could not make " << out;
    return out;
}

// A reader object of the component's class, released at the end of the scope.
class ReaderObject {
public:
    ReaderObject() : m_reader(new CPcmReaderWma(nullptr)) {}
    ~ReaderObject()
    {
        if (m_reader != nullptr)
            static_cast<IPcmReader*>(m_reader)->Release();
    }
    CPcmReaderWma* operator->() const { return m_reader; }
    CPcmReaderWma* get() const { return m_reader; }
    // Releases now (as the program does when it is done with a reader).
    void Release()
    {
        static_cast<IPcmReader*>(m_reader)->Release();
        m_reader = nullptr;
    }
    ReaderObject(const ReaderObject&) = delete;
    ReaderObject& operator=(const ReaderObject&) = delete;

private:
    CPcmReaderWma* m_reader;
};

inline std::u16string Wide(const std::string& s)
{
    return Utf8ToUtf16(s);
}

inline HRESULT OpenReader(CPcmReaderWma* reader, const std::string& path)
{
    return reader->Open(Wide(path).c_str(), FALSE);
}

inline HRESULT OpenEditor(CPcmReaderWma* reader, const std::string& path)
{
    return reader->OpenTagEditor(Wide(path).c_str());
}

// The header model of a file, as the component reads it.
inline CAsfHeader ReadHeader(const std::string& path, HRESULT* result = nullptr)
{
    CAsfHeader header;
    CFile file;
    HRESULT hr = E_FAIL;
    if (file.Open(path.c_str(), CFile::modeRead))
        hr = header.ReadFrom(file);
    if (result != nullptr)
        *result = hr;
    return header;
}

// The whole decoded stream of an open reader, read front to back in pieces of chunk bytes up
// to the end of what decodes (the last read zero-filled past it is cut off).
inline Bytes ReadAll(CPcmReaderWma* reader, DWORD chunk)
{
    Bytes all;
    for (INT64 at = 0;; at += chunk) {
        Bytes piece(chunk);
        const HRESULT hr = reader->Read(piece.data(), at, chunk);
        EXPECT_TRUE(hr == S_OK || hr == S_FALSE) << "at " << at;
        if (hr != S_OK) {
            // Past the end the bytes are zero: keep what decoded (the stream ends on a frame).
            const INT64 end = reader->GetDecoder().GetKnownEnd();
            EXPECT_GE(end, 0);
            const INT64 endBytes = end * INT64(reader->GetDecoder().GetChannels()) * 2;
            if (endBytes > at)
                all.insert(all.end(), piece.begin(), piece.begin() + (endBytes - at));
            return all;
        }
        all.insert(all.end(), piece.begin(), piece.end());
    }
}

// What ffmpeg itself decodes of a file, as 16-bit PCM with the file's channels.
inline Bytes FfmpegDecode(const TempDir& dir, const std::string& path, const std::string& name)
{
    const std::string raw = dir.File(name + ".raw");
    EXPECT_EQ(dectest::RunTool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", path, "-f", "s16le", "-acodec",
                                "pcm_s16le", raw}),
              0);
    return dectest::ReadBytes(raw);
}

// Little-endian fields of file bytes, read and patched by the format's layout (independently of
// the component's header reader).
inline uint64_t GetLE(const Bytes& bytes, size_t at, int count)
{
    uint64_t v = 0;
    for (int i = 0; i < count; ++i)
        v |= uint64_t(bytes.at(at + size_t(i))) << (8 * i);
    return v;
}

inline void SetLE(Bytes& bytes, size_t at, uint64_t value, int count)
{
    for (int i = 0; i < count; ++i)
        bytes.at(at + size_t(i)) = BYTE(value >> (8 * i));
}

// An object found by walking the layout: where it starts in the file, its size and GUID.
struct RawObject {
    size_t offset = 0;
    size_t size = 0;
    GUID id{};
};

// The objects inside [begin, end) of the file, one after another.
inline std::vector<RawObject> WalkObjects(const Bytes& file, size_t begin, size_t end)
{
    std::vector<RawObject> out;
    for (size_t at = begin; at + 24 <= end;) {
        RawObject o;
        o.offset = at;
        o.id = GuidFromBytes(&file.at(at));
        o.size = size_t(GetLE(file, at + 16, 8));
        if (o.size < 24 || at + o.size > end)
            break;
        out.push_back(o);
        at += o.size;
    }
    return out;
}

// The objects of the file's header object.
inline std::vector<RawObject> HeaderObjects(const Bytes& file)
{
    return WalkObjects(file, 30, size_t(GetLE(file, 16, 8)));
}

inline std::optional<RawObject> FindObject(const std::vector<RawObject>& objects, const GUID& id)
{
    for (const RawObject& o : objects) {
        if (o.id == id)
            return o;
    }
    return std::nullopt;
}

// The objects of a header extension object.
inline std::vector<RawObject> ExtensionObjects(const Bytes& file, const RawObject& extension)
{
    return WalkObjects(file, extension.offset + 46, extension.offset + extension.size);
}

inline Bytes ObjectBytes(const Bytes& file, const RawObject& o)
{
    return Bytes(file.begin() + std::ptrdiff_t(o.offset), file.begin() + std::ptrdiff_t(o.offset + o.size));
}

// The five strings of a content description object (UTF-16 without terminators).
inline std::vector<std::u16string> ContentDescriptionTexts(const Bytes& file, const RawObject& o)
{
    std::vector<std::u16string> texts;
    size_t at = o.offset + 34;
    for (int i = 0; i < 5; ++i) {
        const size_t length = size_t(GetLE(file, o.offset + 24 + size_t(i) * 2, 2));
        std::u16string text;
        for (size_t j = 0; j + 1 < length; j += 2) {
            const char16_t unit = char16_t(GetLE(file, at + j, 2));
            if (unit == 0)
                break;
            text.push_back(unit);
        }
        texts.push_back(text);
        at += length;
    }
    return texts;
}

// The files in a folder (to see that no temporary file was left).
inline std::vector<std::string> FolderFiles(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace asftest
