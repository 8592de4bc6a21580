// Records and interfaces shared by the player, the play manager and the front end: the output
// configuration (as exchanged and as stored), the export request, the stream record and the
// play manager's output hook.
#pragma once

#include <cstddef>

#include "CCVString.h"
#include "Guid.h"
#include "Unknown.h"
#include "WinTypes.h"

class IIdBstrList;
class IPlayerInput;
class IPlayerOutput;

// The output configuration as the options dialog reads and writes it.
struct PLAYER_OUTPUTCONFIG {
    LONG cbSize = sizeof(PLAYER_OUTPUTCONFIG);
    LONG mode = 0;          // 1 one device, 2 main and preview devices, 3 webcast + preview device
    LONG driverType = 0;    // 1 PulseAudio (sinks), 2 ALSA (devices), 3 JACK (channel pairs)
    LONG sampleFormat = 0;  // 1 16-bit integer, 2 32-bit float
    LONG webcastFormat = 0; // index in the webcast format list
    LONG bufferBytes = 0;
    LONG mainDevice = 0;    // index in the driver type's device list
    LONG previewDevice = 0;
    LONG asioAvailable = 0; // output only: a JACK server is there
};
static_assert(sizeof(PLAYER_OUTPUTCONFIG) == 36, "the exchanged configuration is 36 bytes");

// The stored configuration ("Output Configuration", 1092 bytes, little-endian).
#pragma pack(push, 1)
struct PLAYER_STOREDCONFIG {
    LONG reserved = 0;
    LONG mode = 1;
    LONG driverType = 1;
    LONG sampleFormat = 1;
    LONG webcastKind = 0;
    DWORD webcastProfile = 0;
    DWORD bufferBytes = 52480;
    WORD mainDeviceId = 0;
    WORD mainPair = 0;
    GUID mainGuid = {};
    WORD previewDeviceId = 0;
    WORD previewPair = 0;
    GUID previewGuid = {};
    WCHAR mainAsioName[256] = {};
    WCHAR previewAsioName[256] = {};
};
#pragma pack(pop)
static_assert(sizeof(PLAYER_STOREDCONFIG) == 1092, "the stored configuration is 1092 bytes");
static_assert(offsetof(PLAYER_STOREDCONFIG, mainGuid) == 32 && offsetof(PLAYER_STOREDCONFIG, previewDeviceId) == 48 &&
                  offsetof(PLAYER_STOREDCONFIG, mainAsioName) == 68 && offsetof(PLAYER_STOREDCONFIG, previewAsioName) == 580,
              "stored field offsets");

// An export request, passed through unchanged from the front end.
struct PLAYER_EXPORTSETTINGS {
    DWORD cbSize = kFullSize;
    LONG typeId = 0;
    LONG formatId = 0;
    LONG perTrack = 0;
    LONG splitAtMarkers = 0;
    CCVString title, artist, album;
    CCVString encoderText;
    LONG requireTags = 0;
    // Read only when cbSize is at least kFullSize.
    DWORD exportFlags = 0;
    DWORD deviceSubId = 0;
    LONG publish = 0;
    // The publishing settings list (the podcast wizard's values), handed to the upload module;
    // the caller's, read during the export call only. A pointer, where the record once kept it
    // in 32 bits.
    IIdBstrList* publishArg = nullptr;

    static constexpr DWORD kFullSize = 88;
};

// The play manager's hook for the output that serves its stream.
constexpr IID IID_IPlayManControl = {0x5A0E2F6B, 0x31C4, 0x4C5E, {0x8F, 0x0B, 0x6E, 0x2A, 0x77, 0x13, 0x90, 0xD4}};
class IPlayManControl {
public:
    virtual HRESULT SetOutput(IPlayerOutput* output) = 0;

protected:
    ~IPlayManControl() = default;
};

// One play stream: its final stage, its current output and its owner.
struct PLAYERSTREAM_MAPITEM {
    IPlayerInput* input = nullptr;     // counted
    IPlayerOutput* output = nullptr;   // counted, NULL when none
    IPlayManControl* control = nullptr; // not counted
    IUnknown* publisher = nullptr;     // counted, only while a published export runs
    WORD streamKey = 0;
    WORD deviceId = 0;
    WORD channelPair = 0;
};
