// The Windows Media reader of the AsfSource server: a Windows Media file as random-access
// 16-bit PCM (IPcmReader), and its tags (IPcmReaderWma).
//
// An object serves one file in one of two ways, never both: IPcmReader::Open for playback,
// analysis and tag reading, or IPcmReaderWma::OpenTagEditor for tag writing.
//
// Reading. Open reads the ASF header with the component's own reader (CAsfHeader: format,
// "Duration", "Bitrate", every attribute) and decodes with libavformat/libavcodec
// (CAsfDecoder). The length comes from "Duration" (the play duration less the preroll); a file
// without one opens but has no length (HasLength S_FALSE, GetFormat E_FAIL). Read serves from
// a queue of the last second of decoded PCM and decodes on while the request starts within
// kContinueBytes after the decoder position (the true byte position of the next decoded
// sample); anywhere else it seeks, and the decoder's seek is exact, so every read equals one
// sequential decode bit for bit. Only the part of a request past the end of the decoded
// stream is zero-filled (S_FALSE), after kMaxStalledRounds decode rounds that brought nothing.
//
// Tag writing. OpenTagEditor reads the header into an editable model; SetTag and SetAttribute
// change the model only. Close writes the changes (if any) into the file through
// CAsfFileRewriter (a temporary file in the same folder, renamed over the original) and
// returns that result; the destructor does the same and logs a failure (AsfModule::Log).
//
// Threads: one caller thread at a time; no locks. The reference count is atomic (CUnknown),
// since an object may be released on another thread than the one that used it.
#pragma once

#include <memory>
#include <string>

#include "CAsfDecoder.h"
#include "CAsfFileRewriter.h"
#include "CAsfHeader.h"
#include "AsfModule.h"
#include "CPcmBuffer.h"
#include "CUnknown.h"
#include "IPcmReader.h"
#include "IPcmReaderWma.h"

class CFile;

class CPcmReaderWma final : public IPcmReader, public IPcmReaderWma, public CUnknown {
public:
    static constexpr DWORD kQueueBytes = 176400;
    static constexpr INT64 kInitialDecoderPosition = -200;
    // Requests starting this close after the decoder position decode on instead of seeking.
    static constexpr INT64 kContinueBytes = 200;
    static constexpr int kMaxStalledRounds = 3;
    static constexpr int kMaxSubItems = 10000;

    // A new object (count 1), aggregated by outer when it is not NULL; NULL without memory.
    static CUnknown* Create(IUnknown* outer);

    explicit CPcmReaderWma(IUnknown* outer);
    // Closes (writing pending tag edits; a failure is logged) and frees the queue.
    ~CPcmReaderWma() override;

    DECLARE_CV_IUNKNOWN
    // IUnknown (the object's own), IPcmReader, IPcmReaderWma.
    HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IPcmReader
    // E_FAIL when a decoder or tag editor is already open; the header's code (AsfResults.h)
    // for a damaged file; E_FAIL when no decoder can be made for its audio. S_OK otherwise
    // (the "Bitrate" attribute, which every readable header has).
    HRESULT Open(const WCHAR* path, BOOL forAnalysis) override;
    // 16-bit PCM at the file's rate, one or two channels (the 18-byte record whatever the
    // caller's cbSize). E_FAIL unless the length is known.
    HRESULT GetFormat(WAVEFORMATEX* format, DWORD* bitsPerSecond) override;
    HRESULT HasLength() override;
    HRESULT GetLengthBytes(INT64* bytes) override;
    HRESULT GetLengthFrames(INT64* frames) override;
    HRESULT GetSampleRate(DWORD* rate) override;
    // S_OK when the whole range was delivered; S_FALSE when its part past the end of the
    // decoded stream was zero-filled; bytes before position 0 are silence. E_FAIL when no
    // decoder is open, E_POINTER for a NULL buffer with a count.
    HRESULT Read(void* buffer, INT64 bytePosition, DWORD byteCount) override;
    // Closes the decoder; writes pending tag edits into the file and closes the editor. S_OK,
    // or the result of the tag write (the file then unchanged).
    HRESULT Close() override;
    HRESULT GetSeekTable(BYTE* buffer, DWORD* size) override;
    HRESULT NeedsSeekTable() override;
    HRESULT SetSeekTable(const BYTE* data, DWORD size) override;

    // IPcmReaderWma
    HRESULT GetTag(int tagId, CCVString* text) override;
    HRESULT SetTag(int tagId, const WCHAR* text) override;
    HRESULT OpenTagEditor(const WCHAR* path) override;
    HRESULT GetAttribute(const WCHAR* name, BYTE* buffer, DWORD* size) override;
    HRESULT SetAttribute(const WCHAR* name, const BYTE* data, DWORD size) override;
    HRESULT GetSubItemAttributes(INT64 positionUs, CCVString* title, CCVString* author, CCVString* album) override;

    // For tests and benchmarks.
    INT64 GetDecoderPosition() const { return m_decoderPosition; }
    int GetLastReadStalls() const { return m_lastReadStalls; }
    ULONGLONG GetSeekCount() const { return m_seeks; }
    const CAsfDecoder& GetDecoder() const { return m_decoder; }
    CAsfFileRewriter& GetRewriter() { return m_rewriter; }

private:
    // The value bytes of a file attribute (pseudo attributes of the file properties first, then
    // the header's list at the audio stream and the file); NULL when there is none.
    bool FindAttribute(std::u16string_view name, std::vector<BYTE>* value, AsfDataType* type) const;
    // A STRING attribute's text; E_FAIL when missing or of another type.
    HRESULT ReadStringAttribute(std::u16string_view name, CCVString* text) const;
    HRESULT CloseEditor();

    AsfModule::CObjectCounter m_counted;

    // Reading
    bool m_decoderOpen = false;
    CAsfHeader m_header;
    CAsfDecoder m_decoder;
    WORD m_audioStream = 0; // the audio stream's number
    WORD m_audioOutput = 0; // the audio output's index, the stream number of attribute reads
    WAVEFORMATEX m_format{};
    INT64 m_lengthFrames = 0;
    DWORD m_bitrate = 0;
    BOOL m_openFlag = FALSE;
    INT64 m_decoderPosition = kInitialDecoderPosition;
    CPcmBuffer m_queue{kQueueBytes};
    int m_lastReadStalls = 0;
    ULONGLONG m_seeks = 0;

    // Tag editing
    bool m_editorOpen = false;
    bool m_editorChanged = false;
    std::string m_editorPath;
    std::unique_ptr<CFile> m_editorFile;
    CAsfHeader m_editorHeader;
    CAsfFileRewriter m_rewriter;
};
