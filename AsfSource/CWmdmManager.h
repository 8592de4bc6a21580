// The device side of the Windows Media writer: lists the portable players (through a
// DeviceBackend) and copies a finished file to the selected one, reporting to the export's
// IProgressStatus (the encoding took the first 0.7 of the bar, the copy the rest).
//
// Device ids: (enumeration index << 24) | (low 8 bits of the name's first three characters,
// in bits 16-23, 8-15 and 0-7; missing characters add nothing). The index counts every player
// enumerated, the skipped ones too, so an id stays valid while the attached players do not
// change.
//
// Copy. The target is found by its id among the players enumerated afresh. "Delete first"
// deletes only the files in the music folder of the storage copied to, and only once the file
// and the player were found; a storage is never formatted. A player allows duplicate names, so
// the music folder is listed and the file takes the first free name of "title - artist",
// "title - artist (2)" ... " (99)" (".wma" added); when all are taken nothing is sent or
// overwritten. The file goes to the first storage that takes it. Every failure is set as the
// export's error; the file at path is deleted whatever the outcome, except when a cancel came
// before the copy began.
//
// Threads: listing on the caller's thread; the copy on the writer's encoding thread; never both.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "CCVString.h"
#include "DeviceBackend.h"
#include "IProgressStatus.h"

class CWmdmManager {
public:
    struct DEVICE_RECORD {
        CCVString name;
        ULONGLONG capacity = 0;
        ULONGLONG freeSpace = 0;
        int id = 0;
        int subId = 0;
    };

    static constexpr int kMaxNameNumber = 99;
    // The part of the bar the copy takes, after the encoding's.
    static constexpr float kEncodeShare = 0.7f;

    explicit CWmdmManager(std::unique_ptr<DeviceBackend> backend);

    // Index 0 rebuilds the list. S_FALSE below 0 or at or past the count; else fills the given
    // pointers (any may be NULL), S_OK.
    HRESULT GetDevice(int index, int* id, int* subId, CCVString* name, ULONGLONG* capacity, ULONGLONG* freeSpace);
    void SelectDevice(int id, BOOL deleteFirst);
    bool HasSelection() const { return m_selectedId != -1; }

    // Copies the file at utf8Path to the selected player (see the header comment). S_OK or the
    // failure, which was also set on status.
    HRESULT CopyToDevice(const std::string& utf8Path, const CCVString& artist, const CCVString& title,
                         IProgressStatus* status);

    static int DeviceId(size_t enumerationIndex, std::u16string_view name);
    // "title - artist" without the characters a player's file name must not hold.
    static std::u16string BaseName(std::u16string_view title, std::u16string_view artist);

private:
    HRESULT CopyToStorage(size_t device, DWORD storage, const std::string& utf8Path, const std::u16string& title,
                          const std::u16string& artist, IProgressStatus* status);

    std::unique_ptr<DeviceBackend> m_backend;
    std::vector<DEVICE_RECORD> m_devices;
    int m_selectedId = -1;
    BOOL m_deleteFirst = FALSE;
};
