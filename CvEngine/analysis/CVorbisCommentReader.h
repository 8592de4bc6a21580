// Reads the comment keys ("TITLE=...") of FLAC and Ogg files (Vorbis, Opus, Speex and FLAC
// streams) from the first 8192 bytes of the file (after an ID3v2 tag some writers put in front).
//
// The comment block is found by its container (FLAC metadata blocks, Ogg pages and packets) and
// walked entry by entry with its length fields, each checked against the data read; a block cut
// off by the 8192-byte limit gives the entries that are complete. Keys match whole keys in any
// letter case ("subtitle=" is not "title="), as comment keys are case-insensitive ASCII. Values
// are UTF-8 (read as Windows-1252 when not valid UTF-8).
//
// Not locked: one thread at a time.
#pragma once

#include <string>
#include <vector>

#include "CCVString.h"
#include "WinTypes.h"

class CVorbisCommentReader {
public:
    static constexpr DWORD kMaxBytes = 8192;

    CVorbisCommentReader();
    virtual ~CVorbisCommentReader();

    // Reads the first min(file length, 8192) bytes and finds the comment block in them. S_OK
    // when bytes were read (also when they hold no comment block: GetTag then fails); E_FAIL
    // when the file cannot be read or is empty.
    HRESULT Load(const CCVString& path);

    // For the first row of the comment key table with tagId: the value of the first entry with
    // that key and a non-empty value, into out. E_FAIL (out unchanged) for an unknown id, a
    // missing key or only empty values.
    HRESULT GetTag(DWORD tagId, CCVString& out) const;

    // The comment entries found ("KEY=value" bytes as stored).
    const std::vector<std::string>& GetEntries() const { return m_entries; }

private:
    void FindComments();
    void ParseFlacBlocks(size_t offset);
    void ParseOgg();
    // Walks a comment block (vendor string, entry count, entries) in data.
    void ParseCommentBlock(const BYTE* data, size_t size);

    std::string m_data;
    std::vector<std::string> m_entries;
};
