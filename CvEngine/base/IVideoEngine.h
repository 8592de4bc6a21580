// The outside video module's engine-side interface, reached with QueryInterface on the engine
// object (which hands interface ids it does not own to the module). Callers skip the call when
// the answer is E_NOINTERFACE: on a system without the module there is no video, no further
// file types and no video export types.
#pragma once

#include "Unknown.h"

class CCVString;
class IPcmReader;

// Class id of the video module's object (its file "CvVideo.so" in the program folder).
// {61F05DDC-7E25-4A6B-948B-AE5F2C368353}
constexpr CLSID CLSID_CvVideo = {0x61F05DDC, 0x7E25, 0x4A6B, {0x94, 0x8B, 0xAE, 0x5F, 0x2C, 0x36, 0x83, 0x53}};
// {4B19BB50-B93E-4FEC-B01F-8ED59FA99B27}
constexpr IID IID_IVideoEngine = {0x4B19BB50, 0xB93E, 0x4FEC, {0xB0, 0x1F, 0x8E, 0xD5, 0x9F, 0xA9, 0x9B, 0x27}};

class IVideoEngine : public IUnknown {
public:
    // The main stream is about to start at this mix position (microseconds).
    virtual HRESULT OnPlayPrepare(INT64 mixPosition) = 0;
    // The main stream's output started at this mix position, or moved there while playing.
    virtual HRESULT OnPlayStart(INT64 mixPosition) = 0;
    // The main stream stops, or is about to jump.
    virtual HRESULT OnPlayStop() = 0;
    // Appends the further file extensions the module opens to *types, as "ext;" texts.
    virtual HRESULT GetFileTypes(CCVString* types) = 0;
    // Media information of a file; callers pass 0 for both reserved values. A NULL thumbnail
    // asks for the thumbnail size in *size; otherwise *size is the buffer size in bytes.
    // *length receives the length in samples, *rate the sample rate. Success marks the file
    // as a video file.
    virtual HRESULT GetMediaInfo(const WCHAR* path, int reserved1, int reserved2, BYTE* thumbnail, DWORD* size,
                                 INT64* length, DWORD* rate) = 0;
    // A slot kept for the module's own use; the engine never calls it.
    virtual HRESULT ReservedSlot8() = 0;
    // Prepares the decoder reader (made from the DShowSource module) for the file at path;
    // a failure means the file cannot be opened.
    virtual HRESULT AttachReader(const WCHAR* path, IPcmReader* reader) = 0;
    // Export type number index: its id, display name and file extension; fails past the last.
    virtual HRESULT GetExportType(int index, int* typeId, CCVString* name, CCVString* extension) = 0;
    // Format number index of the export type last asked for: its id, display name and a value
    // of the module's own; fails past the last.
    virtual HRESULT GetExportFormat(int index, int* formatId, CCVString* name, int* extra) = 0;

protected:
    ~IVideoEngine() = default;
};
