// The header object of an ASF file, read into a model that can be written back: the file
// properties, the streams, the attributes of the four objects that hold them (see
// CAsfAttributeList), and every other object kept as its bytes.
//
// Reading (Parse) is strict about the layout: every object and record size is checked against
// the object that holds it, the header against the file's length, and a broken rule fails with
// its own code (AsfResults.h) without reading outside the bytes given.
//
// Writing (Serialize) gives a header object for the same file: objects this model does not
// edit stay byte for byte and in their order; the file properties object takes the fields of
// GetFileProperties (its other bytes kept); the content description, extended content
// description, metadata and metadata library objects are written from the attribute list, each
// attribute in the object it was read from while it still fits there, a new or changed one in
// the first object that can hold it:
//   - content description: "Title", "Author", "Copyright", "Description", "Rating" as strings
//     of the file (stream 0, language 0) up to 65535 bytes, one each;
//   - extended content description: the file's attributes (stream 0, language 0) whose name and
//     value each fit in 65535 bytes, GUIDs excepted;
//   - metadata: stream attributes (language 0) of the same sizes;
//   - metadata library: everything else (32-bit value lengths), so a long value is moved there
//     and never stored with a cut length.
// Objects left empty are dropped; a needed one that the file lacks is added at the end of the
// header (a header extension object is added to hold the metadata objects when there is none).
//
// Threads: none; one thread at a time.
#pragma once

#include <string>
#include <vector>

#include "CAsfAttributeList.h"
#include "Guid.h"
#include "WinTypes.h"

class CFile;

struct ASF_FILE_PROPERTIES {
    GUID fileId{};
    ULONGLONG fileSize = 0;
    ULONGLONG creationDate = 0;
    ULONGLONG dataPackets = 0;
    ULONGLONG playDuration = 0; // 100 ns units, preroll included
    ULONGLONG sendDuration = 0;
    ULONGLONG preroll = 0;      // milliseconds
    DWORD flags = 0;
    DWORD minPacketSize = 0;
    DWORD maxPacketSize = 0;
    DWORD maxBitrate = 0;
};

struct ASF_STREAM_INFO {
    WORD number = 0; // 1..127
    GUID type{};
    // The stored audio format (all zero for other stream types).
    WORD formatTag = 0;
    WORD channels = 0;
    DWORD sampleRate = 0;
    DWORD avgBytesPerSec = 0;
    WORD blockAlign = 0;
    WORD bitsPerSample = 0;
};

class CAsfHeader {
public:
    static constexpr DWORD kBroadcastFlag = 0x1;
    static constexpr DWORD kSeekableFlag = 0x2;
    // Headers above this size are refused (ASF_E_HEADER_SIZE) rather than read into memory.
    static constexpr ULONGLONG kMaxHeaderSize = ULONGLONG(256) << 20;

    // Reads the header object at the start of data (size bytes, at least the whole header
    // object) of a file of fileLength bytes. S_OK, or the code of the first broken rule; the
    // model is empty after a failure.
    HRESULT Parse(const BYTE* data, size_t size, ULONGLONG fileLength);
    // Reads the header of an open file from its start (the file position is left anywhere).
    // As Parse; E_FAIL when the file cannot be read.
    HRESULT ReadFrom(CFile& file);

    // Bytes of the header object as read (where the data object begins).
    ULONGLONG GetSize() const { return m_size; }
    const ASF_FILE_PROPERTIES& GetFileProperties() const { return m_fileProperties; }
    ASF_FILE_PROPERTIES& FileProperties() { return m_fileProperties; }
    const std::vector<ASF_STREAM_INFO>& GetStreams() const { return m_streams; }
    const CAsfAttributeList& GetAttributes() const { return m_attributes; }
    CAsfAttributeList& Attributes() { return m_attributes; }

    // The file's "Duration": the play duration less the preroll, in 100 ns units (0 when the
    // preroll is longer); false for a broadcast file, whose durations are not valid.
    bool GetDuration(ULONGLONG* duration) const;

    // The header object for the current model (see the header comment). ASF_E_TOO_LONG when an
    // attribute's name is too long for every object.
    HRESULT Serialize(std::vector<BYTE>* out) const;

private:
    struct OBJECT {
        GUID id{};
        std::vector<BYTE> bytes;      // the whole object; for a header extension its fixed part
        std::vector<OBJECT> children; // the objects of a header extension
        bool isExtension = false;
    };

    HRESULT ParseObjects(const BYTE* data, size_t size, std::vector<OBJECT>* out, bool topLevel);
    HRESULT ParseObject(OBJECT& object, bool topLevel);
    HRESULT ParseFileProperties(const std::vector<BYTE>& bytes);
    HRESULT ParseStream(const std::vector<BYTE>& bytes);
    HRESULT ParseContentDescription(const std::vector<BYTE>& bytes);
    HRESULT ParseExtendedContent(const std::vector<BYTE>& bytes);
    HRESULT ParseMetadata(const std::vector<BYTE>& bytes, bool library);
    void Reset();

    ULONGLONG m_size = 0;
    bool m_haveFileProperties = false;
    BYTE m_reserved[2] = {1, 2};
    std::vector<OBJECT> m_objects;
    ASF_FILE_PROPERTIES m_fileProperties;
    std::vector<ASF_STREAM_INFO> m_streams;
    CAsfAttributeList m_attributes;
};
