// The tag side of the Windows Media file component's reader (asked for with QueryInterface on
// its IPcmReader object). Texts are passed as the component's string type.
#pragma once

#include "CCVString.h"
#include "Unknown.h"

// {3303519F-55ED-4661-9F28-109B6D8689A0}
constexpr IID IID_IPcmReaderWma = {0x3303519F, 0x55ED, 0x4661, {0x9F, 0x28, 0x10, 0x9B, 0x6D, 0x86, 0x89, 0xA0}};
// {D4BFD111-B995-411C-99AD-73953785DBB6}
constexpr CLSID CLSID_PcmReaderWma = {0xD4BFD111, 0xB995, 0x411C, {0x99, 0xAD, 0x73, 0x95, 0x37, 0x85, 0xDB, 0xB6}};

class IPcmReaderWma : public IUnknown {
public:
    // The first text attribute of that tag id; a failure when there is none.
    virtual HRESULT GetTag(int tagId, CCVString* text) = 0;
    // Writes every attribute of that tag id through the open tag editor; E_FAIL without one.
    virtual HRESULT SetTag(int tagId, const WCHAR* text) = 0;
    // Opens the file's tag editor; E_FAIL when a reader or an editor is open on the object.
    virtual HRESULT OpenTagEditor(const WCHAR* path) = 0;
    // The raw value of the named attribute; a NULL buffer asks for the size.
    virtual HRESULT GetAttribute(const WCHAR* name, BYTE* buffer, DWORD* size) = 0;
    // Writes the raw attribute through the tag editor; NULL data with size 0 removes it.
    virtual HRESULT SetAttribute(const WCHAR* name, const BYTE* data, DWORD size) = 0;
    // The title, author and album of the track of a mixed export that holds positionUs
    // (microseconds from the file's start); a text the file lacks leaves its output untouched.
    // E_FAIL when no track holds the position (after the last one, or a negative position).
    virtual HRESULT GetSubItemAttributes(INT64 positionUs, CCVString* title, CCVString* author, CCVString* album) = 0;

protected:
    ~IPcmReaderWma() = default;
};
