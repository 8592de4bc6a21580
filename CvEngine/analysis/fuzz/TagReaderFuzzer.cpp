// Writes arbitrary bytes to a music file and reads every kind of tag from it: the ID3v2 tag (every
// frame's text, comment, private data and raw form), ID3v1 and the trailer block through the MP3
// reader, the comment keys, and the content id. A tag that loads is then edited and saved, and
// the saved file must load again as ID3v2.3 with the edit and the same bytes after the tag.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "CCVString.h"
#include "CID3Frame.h"
#include "CID3Tag.h"
#include "CMusicFileId.h"
#include "CMusicFileTags.h"
#include "CVorbisCommentReader.h"
#include "IMusicTagReceiver.h"
#include "MusicTagTables.h"
#include "Utf.h"

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

// A folder of this process for the file under test, removed at exit; memory-backed when the
// system has one, so that the save's syncs stay cheap.
struct WorkFolder {
    WorkFolder()
    {
        const char* tmp = std::getenv("TMPDIR");
        const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (tmp ? tmp : "/tmp");
        path = std::string(base) + "/tagfuzz-XXXXXX";
        Check(mkdtemp(path.data()) != nullptr);
    }
    ~WorkFolder() { rmdir(path.c_str()); }
    std::string path;
};

struct CountingReceiver final : IMusicTagReceiver {
    void SetTagText(DWORD tagId, const CCVString& text) override
    {
        Check(tagId != 0);
        total += size_t(text.GetLength());
    }
    size_t total = 0;
};

std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void ReadId3v2(CID3Tag& tag, size_t fileSize)
{
    Check(tag.GetSizeOnDisk() <= fileSize);
    for (const ID3_FRAME_TAGID_ROW& row : ID3_FRAME_TAGID) {
        CCVString text;
        (void)tag.GetText(row.frameId, text);
    }
    const CCVString owner(u"https://corvantide.example/presets");
    DWORD size = 0;
    if (tag.GetPrivateData(owner, nullptr, &size) == S_OK) {
        std::vector<BYTE> data(size);
        Check(tag.GetPrivateData(owner, data.data(), &size) == S_OK && size == data.size());
    }
    for (unsigned i = 0; i < tag.GetFrameCount(); ++i) {
        CID3Frame* frame = tag.GetFrame(i);
        Check(frame != nullptr);
        CCVString text;
        CCVString description;
        CCVString language;
        (void)frame->GetText(text);
        (void)frame->GetCommentLanguage(description, language);
        const BYTE* data = nullptr;
        DWORD count = 0;
        if (SUCCEEDED(frame->GetPrivateData(&data, &count)))
            Check(data >= frame->GetData().data() && data + count <= frame->GetData().data() + frame->GetData().size());
        BYTE header[CID3Frame::kHeaderBytes];
        if (SUCCEEDED(frame->GetRaw(header, &data, &count)))
            Check(count == frame->GetData().size() && count > 0);
    }
}

void EditAndSave(CID3Tag& tag, const std::string& path, const std::vector<uint8_t>& before)
{
    const DWORD oldSize = tag.GetSizeOnDisk();
    if (tag.SetText("TIT2", CCVString(u"Fuzzed title \u00E9")) != S_OK)
        return;  // already that title
    BOOL replaced = FALSE;
    if (FAILED(tag.Save(&replaced)))
        return;  // an over-large tag
    const std::vector<uint8_t> after = ReadAll(path);
    const DWORD newSize = tag.GetSizeOnDisk();
    Check(after.size() == before.size() - oldSize + newSize);
    Check(std::equal(before.begin() + oldSize, before.end(), after.begin() + newSize));
    Check((replaced != FALSE) == (newSize != oldSize));

    CID3Tag again;
    Check(again.Load(CCVString(std::u16string_view(Utf8ToUtf16(path)))) == S_OK);
    Check(again.GetVersion() == 3 && again.GetSizeOnDisk() == newSize);
    CCVString title;
    Check(again.GetText("TIT2", title) == S_OK && title.Equals(u"Fuzzed title \u00E9"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 20)
        return 0;
    static const WorkFolder folder;
    const std::string path = folder.path + "/input.mp3";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
        Check(out.good());
    }
    const CCVString wpath(std::u16string_view(Utf8ToUtf16(path)));

    CountingReceiver receiver;
    (void)CMusicFileTags::ReadMp3Tags(wpath, &receiver);

    CVorbisCommentReader comments;
    if (SUCCEEDED(comments.Load(wpath))) {
        for (const COMMENT_KEY_ROW& row : COMMENT_KEY_TABLE) {
            CCVString text;
            if (comments.GetTag(row.tagId, text) == S_OK)
                Check(!text.IsEmpty());
        }
    }

    CMusicFileId id;
    const BOOL computed = id.ComputeFromFile(wpath);
    Check(computed == FALSE || size > CMusicFileId::kBlockBytes);

    CID3Tag tag;
    if (tag.Load(wpath) == S_OK) {
        ReadId3v2(tag, size);
        EditAndSave(tag, path, std::vector<uint8_t>(data, data + size));
    }
    std::remove(path.c_str());
    return 0;
}
