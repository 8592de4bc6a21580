// A segment of a track layer or template as the front end and the mix manager see it: a
// stretch of the music file placed on the track's source time axis (microseconds).
#pragma once

#include "IMusicTime.h"
#include "Unknown.h"

// {636305FF-6C04-409C-97CA-23F0B9259D84}
constexpr IID IID_ITrackRange = {0x636305FF, 0x6C04, 0x409C, {0x97, 0xCA, 0x23, 0xF0, 0xB9, 0x25, 0x9D, 0x84}};

// ITrackRange::GetTime / SetTime types.
enum TRACKRANGE_TIME : int {
    TRACKRANGE_TIME_FILEOFFSET = 1, // file position played at the start
    TRACKRANGE_TIME_FILEEND = 2,    // file position played at the end
    TRACKRANGE_TIME_B = 5,          // overlay time B (extension only)
    TRACKRANGE_TIME_A = 9,          // overlay time A (extension only, read only)
};

// Flag bit: the file is read backwards from the file offset.
constexpr DWORD TRACKRANGE_FLAG_REVERSED = 1;

class ITrackRange : public IUnknown {
public:
    // NULL out pointers give E_INVALIDARG everywhere.
    virtual HRESULT GetStart(LONGLONG* out) = 0;
    virtual HRESULT GetEnd(LONGLONG* out) = 0;
    virtual HRESULT SetStart(LONGLONG start) = 0;
    virtual HRESULT SetEnd(LONGLONG end) = 0;
    virtual HRESULT GetKind(DWORD* out) = 0;
    // Always 1.
    virtual BOOL IsActive() = 0;
    // TRACKRANGE_TIME types: 1 the file offset; 2 the file position at the end (offset plus
    // the length, minus it when reversed); 5 time B and 9 time A (E_FAIL without an overlay
    // extension). Other types E_FAIL.
    virtual HRESULT GetTime(int type, LONGLONG* out) = 0;
    // 1 the file offset; 2 moves the end so that GetTime(2) reads the value; 5 time B (E_FAIL
    // without an extension). Other types E_FAIL.
    virtual HRESULT SetTime(int type, LONGLONG value) = 0;
    // The extension's music times 1..7. E_FAIL for another index or without an extension.
    virtual HRESULT GetMusicTime(int index, IMusicTime* out) = 0;
    virtual HRESULT SetMusicTime(int index, IMusicTime* in) = 0;
    // Reserved slots: always E_FAIL.
    virtual HRESULT ReservedGet(int a, LONGLONG* b) = 0;
    virtual HRESULT ReservedSet(int a, LONGLONG b) = 0;
    virtual HRESULT ReservedGetEx(int a, void* b) = 0;
    virtual HRESULT ReservedSetEx(int a, const void* b) = 0;
    virtual HRESULT GetId(LONG* out) = 0;
    virtual HRESULT GetZOrder(LONG* out) = 0;
    virtual HRESULT SetZOrder(LONG zOrder) = 0;
    virtual HRESULT GetFlags(DWORD* out) = 0;
    // When TRACKRANGE_FLAG_REVERSED changes, the file offset moves by the segment's length so
    // that the same stretch of the file plays in the other direction.
    virtual HRESULT SetFlags(DWORD flags) = 0;
    // Tempo ratio of an overlay segment; E_FAIL without an extension.
    virtual HRESULT GetRatio(double* out) = 0;
    virtual HRESULT SetRatio(double ratio) = 0;

protected:
    ~ITrackRange() = default;
};
