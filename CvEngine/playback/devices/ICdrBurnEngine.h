// The interfaces of the CD-R burner component (DiscBurner.so), created by class id through
// CLocalCoCreate. Only the calls and results listed here are relied on; how the component
// drives the recorder is its own affair.
#pragma once

#include "Unknown.h"
#include "WinTypes.h"

constexpr CLSID CLSID_CdrBurnEngine = {0xF958D2EF, 0x14B7, 0x4290, {0x90, 0xF5, 0x52, 0x62, 0x38, 0x1F, 0x17, 0x9A}};
constexpr IID IID_ICdrBurnEngine = {0x96FC32BB, 0xF474, 0x408A, {0x8E, 0x1A, 0x50, 0xB3, 0x87, 0xA1, 0x94, 0xCD}};
constexpr IID IID_ICdrBurnEngine2 = {0x06097CE7, 0xCBC5, 0x47D3, {0xA5, 0xA9, 0x2D, 0x5C, 0x9E, 0x1C, 0xF8, 0x2A}};

// What SelectDrive reports of a drive: write speeds (non-zero ones first) and whether it can
// simulate a write.
#pragma pack(push, 1)
struct CDR_DRIVEINFO {
    WORD speeds[40];
    LONG testWriteCapable;
};
// The options block of Burn: the highest speed wanted and the simulate flag.
struct CDR_BURNOPTIONS {
    WORD speed;
    WORD padding;
    LONG testWrite;
};
#pragma pack(pop)
static_assert(sizeof(CDR_DRIVEINFO) == 84, "drive information is 84 bytes");
static_assert(sizeof(CDR_BURNOPTIONS) == 8, "burn options are 8 bytes");

// Disc status flags of GetDiscStatus.
constexpr int kCdrDiscBlank = 0x100;
constexpr int kCdrDiscNotWritable = 0x200;
constexpr int kCdrNoDisc = 0x400;
constexpr int kCdrDriveError = 0x2000;
// Progress: 0..5000 while the track files are written, 5000..10000 while burning, 10010 done.
constexpr int kCdrProgressDone = 10010;

class ICdrBurnEngine : public IUnknown {
public:
    virtual HRESULT Initialize(int reserved) = 0;
    virtual HRESULT GetDriveName(int index, char name[256]) = 0;
    virtual HRESULT SelectDrive(int index, CDR_DRIVEINFO* info) = 0;
    virtual HRESULT GetDiscStatus(int* flags, unsigned* capacityBytes) = 0;
    virtual HRESULT SetWorkingDir(const char* folder) = 0;
    virtual HRESULT ClearTracks() = 0;
    virtual HRESULT AddTrack(int index, const char* title, unsigned bytes) = 0;
    virtual HRESULT WriteAudio(BYTE* data, unsigned bytes) = 0;
    virtual HRESULT Burn(const CDR_BURNOPTIONS* options) = 0;
    virtual HRESULT GetProgress(int* progress) = 0;
    virtual HRESULT Tick() = 0;
    virtual HRESULT IsFinished() = 0;
    virtual HRESULT Reset(BOOL abort) = 0;
    virtual HRESULT GetLastError(int* code) = 0;
    virtual HRESULT Shutdown() = 0;

protected:
    ~ICdrBurnEngine() = default;
};

class ICdrBurnEngine2 : public IUnknown {
public:
    virtual HRESULT SetWorkingDirW(const WCHAR* folder) = 0;
    virtual HRESULT AddTrackW(int index, const WCHAR* title, const WCHAR* performer, unsigned bytes) = 0;

protected:
    ~ICdrBurnEngine2() = default;
};
