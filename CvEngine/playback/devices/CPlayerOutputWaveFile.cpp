/*
 * Writes a stream to disk block by block, between a placeholder header and a patched one. OpenFile
 * prepares the block buffer and the first file before it starts the thread; WriteBlock then
 * appends data, and FinishFile rebuilds the header from the real length and commits. With one file
 * per track, the recorded splits give the track ends and StartNextTrackFile opens the next file,
 * so the tracks have to be added before OpenFile. m_headerBytes ties the two headers together: the
 * patch must be exactly as long as the placeholder it replaces.
 */
#include "CPlayerOutputWaveFile.h"

#include <cstring>

#include "CAtomicFileWriter.h"
#include "CCVFile.h"
#include "LittleEndian.h"
#include "Utf.h"
#include "WaveFormatExtensible.h"

namespace {

using LittleEndian::PutU16;
using LittleEndian::PutU32;
using LittleEndian::PutTag;

constexpr const WCHAR* kTrackNameFormat = u"%s - %s";
constexpr const WCHAR* kTrackFileFormat = u"%.3d - %s.wav";

HRESULT HResultOf(const CFileException& e)
{
    // An exception without a system error code must still come out as a failure, hence E_FAIL.
    return e.m_osError ? CAtomicFileWriter::HResultFromErrno(e.m_osError) : E_FAIL;
}

std::string Utf8Of(const CCVString& text)
{
    return Utf16ToUtf8(std::u16string_view(text.GetText(), size_t(text.GetLength())));
}

} // namespace

CPlayerOutputWaveFile::CPlayerOutputWaveFile() = default;

CPlayerOutputWaveFile::~CPlayerOutputWaveFile() = default;

CCVString CPlayerOutputWaveFile::MakeSafeFileName(const CCVString& text)
{
    CCVString cleaned(text);
    cleaned.RemoveIllegalFileChars();
    std::u16string out;
    for (int i = 0; i < cleaned.GetLength(); ++i) {
        const char16_t c = cleaned.GetText()[i];
        if (c < 0x20 || c == 0x7F || c == u'/' || c == u'\\')
            continue;
        // Testing the result for emptiness, not the index for 0, drops a whole leading run: " ..
        // mix" becomes "mix", while "a.b" keeps its dot.
        if (out.empty() && (c == u'.' || c == u' '))
            continue;
        out.push_back(c);
    }
    return CCVString(out.c_str());
}

ULONGLONG CPlayerOutputWaveFile::PlaceSplit(ULONGLONG position, ULONGLONG lastSplit)
{
    // Integer division rounds up here: 705601 becomes 301 sectors, 707952, while 705600 is already
    // 300 whole sectors and stays.
    position = (position + kSplitGranule - 1) / kSplitGranule * kSplitGranule;
    // The first comparison keeps the unsigned subtraction from wrapping. The minimum length is
    // itself 300 sectors, so the replaced position stays on a sector boundary when lastSplit is on
    // one: 2352 after 0 moves to 705600.
    if (position < lastSplit || position - lastSplit < kMinTrackBytes)
        position = lastSplit + kMinTrackBytes;
    return position;
}

HRESULT CPlayerOutputWaveFile::AddTrack(ULONGLONG position, const CCVString* title, const CCVString* artist,
                                        const CCVString*)
{
    if (position == 0)
        return S_FALSE;
    // Spacing is measured from the last split as placed, not as requested, so an earlier split
    // that was moved also pushes the ones after it.
    const ULONGLONG last = m_splits.GetCount() > 0 ? m_splits.GetAt(m_splits.GetCount() - 1) : 0;
    m_splits.Add(PlaceSplit(position, last));
    CCVString name;
    name.Format(kTrackNameFormat, title ? title->GetText() : u"", artist ? artist->GetText() : u"");
    // One name is added for each split, so the same index serves both lists.
    m_trackNames.Add(MakeSafeFileName(name));
    return S_OK;
}

UINT CPlayerOutputWaveFile::HeaderBytes(const WAVEFORMATEX& format)
{
    return format.nChannels > 2 ? 68 : 44;
}

UINT CPlayerOutputWaveFile::BuildHeader(const WAVEFORMATEX& format, ULONGLONG fileLength, BYTE* header)
{
    const UINT headerBytes = HeaderBytes(format);
    // The first test also protects the subtraction, since a file at least as long as its header is
    // longer than 8 bytes.
    if (fileLength < headerBytes || fileLength - 8 > kMaxRiffBytes)
        return 0;
    const bool extensible = headerBytes == 68;
    const DWORD fmtBytes = extensible ? kWaveFormatExtensibleBytes : 16;
    BYTE* p = header;
    PutTag(p, "RIFF");
    // The RIFF size leaves out its own tag and size field: a 44-byte file without samples gets 36
    // here and 0 as its data size.
    PutU32(p + 4, DWORD(fileLength - 8));
    PutTag(p + 8, "WAVE");
    PutTag(p + 12, "fmt ");
    PutU32(p + 16, fmtBytes);
    p += 20;
    PutU16(p, extensible ? WAVE_FORMAT_EXTENSIBLE : format.wFormatTag);
    PutU16(p + 2, format.nChannels);
    PutU32(p + 4, format.nSamplesPerSec);
    PutU32(p + 8, format.nAvgBytesPerSec);
    PutU16(p + 12, format.nBlockAlign);
    PutU16(p + 14, format.wBitsPerSample);
    p += 16;
    // The extension adds 24 bytes: 20 before the format fields, 16 of common fields, these 24 and
    // the 8-byte data chunk head make up the 68.
    if (extensible) {
        PutU16(p, kWaveFormatExtensionBytes);
        PutU16(p + 2, format.wBitsPerSample);
        PutU32(p + 4, 0); // no speaker positions: the channels are numbered, not placed
        BYTE guid[16];
        GuidToBytes(format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT ? kWaveSubFormatIeeeFloat : kWaveSubFormatPcm, guid);
        std::memcpy(p + 8, guid, 16);
        p += 24;
    }
    PutTag(p, "data");
    PutU32(p + 4, DWORD(fileLength - headerBytes));
    return headerBytes;
}

HRESULT CPlayerOutputWaveFile::OpenOneFile(const CCVString& target, IPlayerInput* input)
{
    m_file.reset();
    WAVEFORMATEX format{};
    if (!input || FAILED(input->GetFormat(&format)))
        return E_FAIL;
    BYTE header[68];
    // Passing the header's own length describes a file without samples, which holds until
    // FinishFile patches the sizes.
    m_headerBytes = BuildHeader(format, HeaderBytes(format), header);
    if (m_headerBytes == 0)
        return E_FAIL;
    auto file = std::make_unique<CRiffTempFile>();
    if (m_faultHook)
        file->SetFaultHook(m_faultHook);
    CFileException error;
    if (!file->CreateBeside(Utf8Of(target), &error))
        return HResultOf(error);
    try {
        file->Write(header, m_headerBytes);
    } catch (const CFileException& e) {
        return HResultOf(e); // the file's destructor removes it
    }
    // The member takes the file only once its header is written, so a non-null m_file can be
    // appended to at once.
    m_file = std::move(file);
    m_filePath = target;
    m_open.store(1);
    return S_OK;
}

HRESULT CPlayerOutputWaveFile::OpenTrackFile(int index, IPlayerInput* input)
{
    CCVString folder;
    CCVFile::GetFolderPart(folder, m_path);
    const CCVString name = index < m_trackNames.GetCount() ? m_trackNames.GetAt(index) : CCVString();
    CCVString fileName;
    // Track indexes start at 0 but file numbers at 1, so index 0 gives "001 - title - artist.wav".
    fileName.Format(kTrackFileFormat, index + 1, name.GetText());
    CCVFile::AppendPath(folder, fileName);
    return OpenOneFile(folder, input);
}

HRESULT CPlayerOutputWaveFile::FinishFile()
{
    if (!m_file)
        return E_FAIL;
    IPlayerInput* input = ThreadInput();
    WAVEFORMATEX format{};
    if (!input || FAILED(input->GetFormat(&format))) {
        DiscardFile();
        return E_FAIL;
    }
    BYTE header[68];
    const ULONGLONG length = m_file->GetLength();
    // The format is asked for again, and a header of another length would cover samples or leave a
    // gap. A length the 32-bit sizes cannot hold also ends here, because BuildHeader then returns
    // 0 and m_headerBytes is not 0 after a successful opening.
    if (BuildHeader(format, length, header) != m_headerBytes) {
        DiscardFile();
        return length - 8 > kMaxRiffBytes ? kHrFileTooLarge : E_FAIL;
    }
    try {
        // The header is patched before Commit, so the target name never stands for a file with
        // placeholder sizes.
        m_file->SeekToBegin();
        m_file->Write(header, m_headerBytes);
        m_file->Commit();
    } catch (const CFileException& e) {
        DiscardFile();
        return HResultOf(e);
    }
    m_file.reset();
    return S_OK;
}

HRESULT CPlayerOutputWaveFile::WriteBlock()
{
    // The last block may be shorter than kBlockBytes; for 0 bytes neither the input nor the file
    // is touched.
    const ULONGLONG n = NextBlockBytes(kBlockBytes);
    IPlayerInput* input = ThreadInput();
    auto* block = static_cast<BYTE*>(m_block.m_pData);
    if (n > 0) {
        const HRESULT hr = input->Read(block, DWORD(n));
        if (FAILED(hr))
            return hr;
        if (!m_file)
            return E_FAIL;
        // The header's sizes are 32-bit: refuse before writing what cannot be described.
        if (m_file->GetLength() + n - 8 > kMaxRiffBytes)
            return kHrFileTooLarge;
        try {
            m_file->Write(block, UINT(n));
        } catch (const CFileException& e) {
            return HResultOf(e);
        }
    }
    // Raised only after the write succeeded, so a failed block is not counted.
    m_bytesWritten += n;
    return S_OK;
}

HRESULT CPlayerOutputWaveFile::OpenFile(const CCVString* path, BOOL oneFilePerTrack)
{
    m_perTrack = oneFilePerTrack ? 1 : 0;
    IPlayerInput* input = m_input.load();
    if (!m_callback || !input || !path)
        return E_FAIL;
    m_path = *path;
    // The hook may replace m_path, so it runs after the path is stored and before a file name is
    // derived from it.
    BeginHook();
    if (!m_block.Allocate(kBlockBytes))
        return E_FAIL;
    ULONGLONG total = 0;
    if (FAILED(input->GetLength(&total)))
        return E_FAIL;
    m_totalLength = total;
    m_bytesWritten = 0;
    m_currentTrack = 0;
    // Without a split there is no track file to write.
    if (m_perTrack && m_splits.GetCount() == 0)
        return E_FAIL;
    const HRESULT hr = m_perTrack ? OpenTrackFile(0, input) : OpenOneFile(m_path, input);
    if (FAILED(hr) || !m_file)
        return E_FAIL;
    return StartExportThread();
}

void CPlayerOutputWaveFile::BeginHook() {}

ULONGLONG CPlayerOutputWaveFile::CurrentTrackEnd() const
{
    // m_currentTrack must be below the number of splits; StartNextTrackFile returns S_FALSE once
    // it is not.
    return m_splits.GetAt(m_currentTrack);
}

HRESULT CPlayerOutputWaveFile::StartNextTrackFile(IPlayerInput* input)
{
    // Running out of splits is S_FALSE, a success code, so a caller testing only FAILED would not
    // notice that no new file was opened.
    ++m_currentTrack;
    if (m_currentTrack >= m_splits.GetCount())
        return S_FALSE;
    return OpenTrackFile(m_currentTrack, input);
}

CCVString CPlayerOutputWaveFile::SingleFilePath() const
{
    return m_filePath;
}
