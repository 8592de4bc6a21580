// Framework-style buffered archive over a `CFile`: little-endian scalars, raw byte runs and
// the framework's standard string form. Loading past the end of the data throws
// `CArchiveException(endOfFile)`; `Read` alone returns a short count instead.
#pragma once

#include <string>
#include <vector>

#include "File.h"

class CArchiveException : public CException {
public:
    enum Cause : int {
        none = 0,
        genericException = 1,
        readOnly = 2,
        endOfFile = 3,
        writeOnly = 4,
        badIndex = 5,
        badClass = 6,
        badSchema = 7,
    };
    explicit CArchiveException(int cause = none, std::string name = {}) : m_cause(cause), m_strFileName(std::move(name)) {}
    const char* what() const noexcept override { return "archive exception"; }

    int m_cause;
    std::string m_strFileName;
};

class CArchive {
public:
    enum Mode : UINT { store = 0, load = 1 };

    // The file must outlive the archive. bufferSize below 128 is raised to 128.
    CArchive(CFile* file, UINT mode, UINT bufferSize = 4096);
    // Flushes a store-mode archive; errors at this point are swallowed (call Close to see them).
    ~CArchive();
    CArchive(const CArchive&) = delete;
    CArchive& operator=(const CArchive&) = delete;

    bool IsLoading() const { return m_loading; }
    bool IsStoring() const { return !m_loading; }
    CFile* GetFile() const { return m_file; }

    // Returns the bytes read (fewer at the end of the data).
    UINT Read(void* buffer, UINT count);
    void Write(const void* buffer, UINT count);
    // Store: writes the buffer to the file. Load: moves the file back over bytes read ahead,
    // so the file position is the archive's logical position.
    void Flush();
    void Close();
    // Closes without throwing and without writing buffered bytes.
    void Abort();

    // Reads exactly count bytes or throws endOfFile.
    void ReadExact(void* buffer, UINT count);

    CArchive& operator<<(std::int8_t v) { return PutLE(std::uint8_t(v), 1); }
    CArchive& operator<<(std::uint8_t v) { return PutLE(v, 1); }
    CArchive& operator<<(std::int16_t v) { return PutLE(std::uint16_t(v), 2); }
    CArchive& operator<<(std::uint16_t v) { return PutLE(v, 2); }
    CArchive& operator<<(std::int32_t v) { return PutLE(std::uint32_t(v), 4); }
    CArchive& operator<<(std::uint32_t v) { return PutLE(v, 4); }
    CArchive& operator<<(std::int64_t v) { return PutLE(std::uint64_t(v), 8); }
    CArchive& operator<<(std::uint64_t v) { return PutLE(v, 8); }
    CArchive& operator<<(float v);
    CArchive& operator<<(double v);
    CArchive& operator<<(bool v) { return PutLE(v ? 1u : 0u, 4); }

    CArchive& operator>>(std::int8_t& v) { v = std::int8_t(GetLE(1)); return *this; }
    CArchive& operator>>(std::uint8_t& v) { v = std::uint8_t(GetLE(1)); return *this; }
    CArchive& operator>>(std::int16_t& v) { v = std::int16_t(GetLE(2)); return *this; }
    CArchive& operator>>(std::uint16_t& v) { v = std::uint16_t(GetLE(2)); return *this; }
    CArchive& operator>>(std::int32_t& v) { v = std::int32_t(GetLE(4)); return *this; }
    CArchive& operator>>(std::uint32_t& v) { v = std::uint32_t(GetLE(4)); return *this; }
    CArchive& operator>>(std::int64_t& v) { v = std::int64_t(GetLE(8)); return *this; }
    CArchive& operator>>(std::uint64_t& v) { v = GetLE(8); return *this; }
    CArchive& operator>>(float& v);
    CArchive& operator>>(double& v);
    CArchive& operator>>(bool& v) { v = GetLE(4) != 0; return *this; }

    // The framework's standard string form: a 0xFF, 0xFFFE wide marker, then the length in
    // code units (1, 3, 7 or 15 bytes), then the UTF-16LE units.
    void WriteString16(std::u16string_view s);
    // Reads the standard string form, wide or narrow. A narrow string's bytes are widened one
    // by one (Latin-1); callers that know the text's code page convert afterwards.
    std::u16string ReadString16();

private:
    CArchive& PutLE(std::uint64_t v, int bytes);
    std::uint64_t GetLE(int bytes);
    void FillBuffer();
    void WriteLength(std::uint64_t n);
    std::uint64_t ReadLength(bool& wide);

    CFile* m_file;
    bool m_loading;
    bool m_closed = false;
    std::vector<BYTE> m_buffer;
    size_t m_cur = 0; // next byte to read or write
    size_t m_max = 0; // load: end of valid bytes
};
