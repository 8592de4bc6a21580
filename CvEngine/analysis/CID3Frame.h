// One ID3v2 frame, held in ID3v2.3 form whatever version it was read from: a 10-byte header
// {4-character id, 32-bit big-endian size (set from the data on output), status flags, format
// flags} and the frame's data bytes. CID3Tag reads frames into this form (converting ID3v2.2 and
// ID3v2.4 frames) and writes them back as ID3v2.3.
//
// Text is written as UTF-16 with a byte-order mark (encoding 1); it is read in every encoding
// (see DecodeId3Text in Id3Text.h). A compressed or encrypted frame is kept byte for byte but
// its text and private data cannot be read (E_FAIL).
//
// Not locked: one thread at a time, guarded by the tag that owns it.
#pragma once

#include <string_view>
#include <vector>

#include "CCVString.h"
#include "WinTypes.h"

class CID3Frame {
public:
    static constexpr DWORD kHeaderBytes = 10;

    // ID3v2.3 status flags (header byte 8).
    static constexpr BYTE kStatusDiscardOnTagAlter = 0x80;
    static constexpr BYTE kStatusDiscardOnFileAlter = 0x40;
    static constexpr BYTE kStatusReadOnly = 0x20;
    // ID3v2.3 format flags (header byte 9). Each adds bytes before the frame's content, in this
    // order: a 4-byte decompressed size, an encryption method byte, a group id byte.
    static constexpr BYTE kFormatCompressed = 0x80;
    static constexpr BYTE kFormatEncrypted = 0x40;
    static constexpr BYTE kFormatGrouped = 0x20;
    // Frame unsynchronisation (the ID3v2.4 bit, cleared by SetRaw once undone).
    static constexpr BYTE kFormatUnsynchronised = 0x02;

    // An empty frame with id "\0\0\0\0" and no data.
    CID3Frame();
    virtual ~CID3Frame();

    CID3Frame(const CID3Frame&) = delete;
    CID3Frame& operator=(const CID3Frame&) = delete;

    // Sets the header's id to the first 4 characters of id (missing ones become 0).
    void SetId(const char* id);
    // TRUE when the frame's 4-character id differs from id.
    BOOL IdDiffers(const char* id) const;
    // The 4 id characters.
    std::string_view GetId() const;

    // Stores an ID3v2.3 header and size data bytes (data may be NULL when size is 0). When the
    // format flags carry kFormatUnsynchronised, unsynchronisation is undone on the data and the
    // bit cleared. The header's size field is set to the stored size. S_OK.
    HRESULT SetRaw(const BYTE* header, const BYTE* data, DWORD size);
    // Stores an ID3v2.4 frame as ID3v2.3: the flags are moved to their ID3v2.3 bits, frame
    // unsynchronisation (the frame's bit, or tagUnsynchronised from the tag header) is undone,
    // the data-length indicator is removed and the group id, encryption method and (for a
    // compressed frame, taken from the data-length indicator) decompressed size are put in
    // ID3v2.3 order. E_FAIL, frame unchanged, when the flagged additions do not fit in the data
    // or a compressed frame has no data-length indicator.
    HRESULT SetRawV24(const BYTE* header, const BYTE* data, DWORD size, BOOL tagUnsynchronised);
    // Copies the 10-byte header (its size field set to the data size) into header and points
    // *data at the frame's bytes, owned by the frame and valid until it changes. E_FAIL when the
    // data is empty (outputs untouched); E_POINTER for a NULL output.
    HRESULT GetRaw(BYTE* header, const BYTE** data, DWORD* size);
    // Data size + 10.
    DWORD GetEncodedSize() const;

    BYTE GetStatusFlags() const { return m_header[8]; }
    BYTE GetFormatFlags() const { return m_header[9]; }
    const std::vector<BYTE>& GetData() const { return m_data; }

    // The frame's text; out is emptied first. A text frame: the first string after the encoding
    // byte (a later value of a multi-value frame is not part of it). "COMM": the text after the
    // 3 language bytes and the description. "POPM": the rating byte as a decimal number.
    // E_FAIL when the data is empty, compressed or encrypted, or its UTF-16 lacks a byte-order
    // mark.
    HRESULT GetText(CCVString& out) const;
    // "COMM" only: the decoded description and the 3 language characters. E_FAIL for other
    // frames or empty data.
    HRESULT GetCommentLanguage(CCVString& description, CCVString& language) const;
    // Replaces the data with text in encoding 1 (EncodeId3Utf16); a "COMM" frame gets language
    // "eng" and an empty description first. "POPM" keeps its e-mail text and play counter and
    // sets the rating byte from the decimal text (clamped to 0-255). Status and format flags
    // are cleared: the new data carries no additions, and a "discard when altered" mark would
    // drop the edit from the next save. S_OK.
    HRESULT SetText(const CCVString& text);

    // "PRIV" data: the owner text as ANSI (UTF-8), a 0 byte, then count bytes of data (data may
    // be NULL when count is 0). Status and format flags are cleared. S_OK.
    HRESULT SetPrivateData(const CCVString& owner, const BYTE* data, DWORD count);
    // S_OK when owner differs from the data up to its first 0 byte, S_FALSE when equal, E_FAIL
    // when the data is empty, compressed or encrypted.
    HRESULT OwnerDiffers(const CCVString& owner) const;
    // Points *data at the bytes after the owner's 0 byte (owned by the frame) and sets *count.
    // E_FAIL when there are none.
    HRESULT GetPrivateData(const BYTE** data, DWORD* count) const;

    // An ID3v2.2 picture [encoding][3-letter format][picture type][rest] becomes an ID3v2.3 one
    // [encoding][MIME type][0][picture type][rest]. E_FAIL, frame unchanged, below 16 bytes.
    HRESULT ConvertPictureV22();
    // Re-encodes the strings of a frame whose layout is known (text frames, TXXX, COMM, USLT,
    // USER, WXXX, APIC, GEOB, IPLS) from encodings 2 and 3, which ID3v2.3 lacks, into encoding
    // 1; with joinValues the values of a multi-value text frame (ID3v2.4) are joined with '/'
    // as ID3v2.3 writes them. S_OK when changed, S_FALSE when nothing needed changing, E_FAIL
    // when the frame carries encoding 2 or 3 in a layout this class cannot re-encode (the tag
    // drops such a frame rather than write an invalid one).
    HRESULT ConvertToVersion3Text(BOOL joinValues);

private:
    // The frame's content after the format-flag additions. FALSE when it is compressed or
    // encrypted, or the additions do not fit.
    bool GetPayload(const BYTE** payload, size_t* size) const;
    void ReplaceData(std::vector<BYTE>&& data);
    void SetSizeField();

    BYTE m_header[kHeaderBytes] = {};
    std::vector<BYTE> m_data;
};
