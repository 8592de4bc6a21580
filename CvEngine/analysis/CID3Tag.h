// The ID3v2 tag at the start of a music file: read from versions 2.2, 2.3 and 2.4, edited as a
// list of frames in ID3v2.3 form (CID3Frame) and written back as ID3v2.3.
//
// Reading (Load) is strict about structure and lenient about damage: the header, the tag size,
// the extended header and every frame size are checked against the file and the tag before
// use; a broken header or a tag that runs past the file gives an error result, a damaged frame
// ends the frame walk and the frames before it are kept. Version 2.2 frames get their 2.3 ids
// (unknown ids are passed over); version 2.4 frames are converted to 2.3 on reading (flags,
// data-length indicators, per-frame unsynchronisation, UTF-8 and UTF-16BE text, TDRC, TDOR and
// TIPL), so that what Save writes is valid ID3v2.3.
//
// Writing (Save) never changes the music file in place: the new tag and the file's audio go to
// a fresh temporary file beside it (CAtomicFileWriter), which then replaces the file by rename.
// A failed save leaves the file as it was.
//
// States: empty (no tag read) --Load--> loaded (frames, size on disk, not modified)
//         --SetText/SetPrivateData--> modified --Save--> loaded (size on disk = written size).
// Not locked: one thread at a time; the caller guards the file against concurrent writers.
#pragma once

#include <vector>

#include "CAtomicFileWriter.h"
#include "CCVString.h"
#include "CID3Frame.h"
#include "CMemBlob.h"
#include "CPtrContainer.h"
#include "WinTypes.h"

class CCVFile;

class CID3Tag {
public:
    // Load results beside S_OK and E_OUTOFMEMORY.
    static constexpr HRESULT kHrCannotOpen = static_cast<HRESULT>(0x80040301u);   // file not opened
    static constexpr HRESULT kHrNoTag = static_cast<HRESULT>(0x80040302u);        // no "ID3" header
    static constexpr HRESULT kHrBadVersion = static_cast<HRESULT>(0x80040303u);   // not 2.2-2.4
    static constexpr HRESULT kHrCorrupt = static_cast<HRESULT>(0x80040304u);      // sizes do not fit
    static constexpr HRESULT kHrUnsupported = static_cast<HRESULT>(0x80040305u);  // compressed 2.2 tag
    static constexpr HRESULT kHrReadFailed = static_cast<HRESULT>(0x80040306u);   // short read
    // Save results beside the writer's errors.
    static constexpr HRESULT kHrTagTooLarge = static_cast<HRESULT>(0x80040307u);  // over 256 MB
    static constexpr HRESULT kHrFileChanged = static_cast<HRESULT>(0x80040308u);  // not as loaded
    // GetPrivateData: the buffer is smaller than the data.
    static constexpr HRESULT kHrBufferTooSmall = static_cast<HRESULT>(0x8007007Au);

    static constexpr DWORD kHeaderBytes = 10;
    // Padding given to a tag that outgrew its place, so later edits keep its size.
    static constexpr DWORD kGrowthPadding = 4096;
    // Audio is copied in pieces of this size when the file is rewritten.
    static constexpr DWORD kCopyBlockBytes = 0x100000;

    CID3Tag();
    virtual ~CID3Tag();

    CID3Tag(const CID3Tag&) = delete;
    CID3Tag& operator=(const CID3Tag&) = delete;

    // Forgets any earlier tag, keeps path and reads the file's ID3v2 tag. S_OK; kHrCannotOpen,
    // kHrNoTag (shorter than 10 bytes or no "ID3"), kHrBadVersion, kHrCorrupt (a size field that
    // is not syncsafe, a tag or extended header that runs past the file or the tag),
    // kHrUnsupported (a compressed version 2.2 tag), kHrReadFailed or E_OUTOFMEMORY. After a
    // failure the tag has no frames and size 0, so a Save puts a new tag in front of the file's
    // bytes (refused with kHrFileChanged when they begin with an ID3v2 header of a known size);
    // callers that must not do that check the result.
    HRESULT Load(const CCVString& path);

    // The first frame with that 4-character id; for "COMM" only a comment whose language is
    // "eng" and whose description is empty. *frame stays owned by the tag. FALSE when none.
    BOOL FindFrame(CID3Frame** frame, const char* id) const;
    // out = the text of the frame FindFrame finds (emptied first). E_FAIL when there is none or
    // its text cannot be read.
    HRESULT GetText(const char* id, CCVString& out) const;
    // Sets the text of the frame FindFrame finds: S_OK and modified when it differed, S_FALSE
    // when equal. Without such a frame a non-empty text makes a new one at the end (S_OK,
    // modified); an empty text makes nothing (S_FALSE).
    HRESULT SetText(const char* id, const CCVString& text);
    // SetText for each row of the frame table with tagId. TRUE when a row matched.
    BOOL SetTextById(DWORD tagId, const CCVString& text);

    // The data of the first "PRIV" frame whose owner text equals owner. With buffer NULL: *size
    // = the byte count. Otherwise *size must be at least the count (else kHrBufferTooSmall,
    // nothing copied); the bytes are copied and *size = the count. E_FAIL when there is no such
    // frame or it has no data; E_POINTER when size is NULL.
    HRESULT GetPrivateData(const CCVString& owner, BYTE* buffer, DWORD* size) const;
    // Replaces the data of the matching "PRIV" frame or appends a new one; marks the tag
    // modified. S_OK; E_POINTER for NULL data with a count.
    HRESULT SetPrivateData(const CCVString& owner, const BYTE* data, DWORD count);

    // TRUE when the file cannot be opened for reading and writing.
    static BOOL IsFileReadOnly(const CCVString& path);
    // The sum of (data size + 10) over all frames.
    DWORD GetFramesSize() const;

    // Writes the tag as ID3v2.3. Not modified: S_FALSE, nothing written. Otherwise with
    // N = GetFramesSize() + 10: a tag whose size on disk is at least N keeps that size T; a
    // smaller one (or none) gets T = N + kGrowthPadding and the audio moves. The new file is
    // the header (size T - 10), every frame that has data and lacks kStatusDiscardOnFileAlter,
    // zero padding up to T, then the bytes that followed the old tag; it replaces the music file
    // by rename. *replaced (may be NULL) = TRUE when the tag's size changed. S_OK; a failure
    // leaves the music file and this object as they were: kHrTagTooLarge, kHrFileChanged (the
    // file no longer holds the tag that was loaded), kHrCannotOpen, kHrReadFailed,
    // E_OUTOFMEMORY or the writer's error (CAtomicFileWriter).
    HRESULT Save(BOOL* replaced);

    // The tag as the first bytes of a new file (an export writes its tag this way, before the
    // audio): the header of ID3v2.version (3 or 4), every frame that has data and lacks
    // kStatusDiscardOnFileAlter, then padding zero bytes. Version 4 writes frame sizes syncsafe
    // and moves the status flags to their version 4 bits; a frame with format flags
    // (compressed, encrypted, grouped) is left out of a version 4 tag, as its additions are in
    // version 3 order. The tag's own state is not changed. S_OK; E_INVALIDARG for another
    // version; kHrTagTooLarge.
    HRESULT Render(BYTE version, DWORD padding, std::vector<BYTE>& out) const;

    // Undoes unsynchronisation in place (every 0x00 after a 0xFF goes); returns the new size.
    static DWORD RemoveUnsync(BYTE* data, DWORD size);
    // The ID3v2.3 id (4 characters and a 0) of an ID3v2.2 id; FALSE when it has none.
    static BOOL ConvertFrameIdV22(const char* idV22, char* idV23);

    unsigned GetFrameCount() const { return m_frames.GetCount(); }
    // The frame at index (owned by the tag); NULL past the end.
    CID3Frame* GetFrame(unsigned index) const;
    // The tag's size on disk, header (and footer) included; 0 when the file had no tag.
    DWORD GetSizeOnDisk() const { return m_size; }
    // The version the tag was read in (2-4), 3 after a save, 0 when none was read.
    BYTE GetVersion() const { return m_version; }
    BOOL IsModified() const { return m_modified; }
    const CCVString& GetPath() const { return m_path; }

    // Test hook: the nth call of step of the writer in the next saves fails with error.
    void InjectSaveFault(CAtomicFileWriter::Step step, int error, int nth = 1);

private:
    void Reset();
    HRESULT ParseBody(BYTE version, BYTE flags, DWORD bodySize);
    void ConvertFramesToVersion3(BOOL fromVersion4);
    // Appends a new frame with that id and returns it (owned by the tag).
    CID3Frame* AddFrame(const char* id);
    HRESULT WriteTag(CAtomicFileWriter& writer, DWORD tagSize) const;
    // Copies the source's bytes after the old tag to the writer.
    HRESULT CopyAudio(CCVFile& source, CAtomicFileWriter& writer) const;

    CPtrContainer<CID3Frame> m_frames;
    CCVString m_path;
    BOOL m_modified = FALSE;
    DWORD m_size = 0;
    BYTE m_version = 0;
    // The raw tag body as read (after tag-level unsynchronisation was undone).
    CMemBlob m_body;

    bool m_faultSet = false;
    CAtomicFileWriter::Step m_faultStep = CAtomicFileWriter::Step::Create;
    int m_faultError = 0;
    int m_faultNth = 1;
};
