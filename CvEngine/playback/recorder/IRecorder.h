// The recorder as the record dialog drives it: choose the capture device and input line, set
// the input level, start a take (capture and metering begin), switch writing on and off, watch
// the length and the levels, then save or discard. Every call from the UI thread.
#pragma once

#include "CCVString.h"
#include "Unknown.h"

// {C01FC153-CAE7-4D23-BC3C-F06CE2407735}
constexpr IID IID_IRecorder = {0xC01FC153, 0xCAE7, 0x4D23, {0xBC, 0x3C, 0xF0, 0x6C, 0xE2, 0x40, 0x77, 0x35}};

class IRecorder : public IUnknown {
public:
    // Discards any take and opens a new one on the selected device, then applies "Record
    // Level" and "Record Device Channel". S_OK with the capture running; the failure of the
    // take's file (no take remains then) or E_FAIL when the capture cannot start (the take and
    // its empty file remain until the next discard). The argument has no effect.
    virtual HRESULT Start(int unused) = 0;
    // The take starts writing. E_FAIL without a running take; the write failure (a full disk)
    // once writing has failed.
    virtual HRESULT Record() = 0;
    // The take stops writing (capture and metering go on). E_FAIL without a take.
    virtual HRESULT PauseRecording() = 0;
    // Finishes the take (noise filter, maximise), moves it to path (its extension made "wav";
    // across file systems it is copied, then removed), adds it to the library with the texts
    // and appends it to the mix. S_OK; S_FALSE when the take holds no sample (the file is
    // moved, nothing is catalogued); kHrSavedUnprocessed when the file was saved but its
    // finishing pass failed (it holds the take as recorded); E_FAIL without a take file, or
    // when the move fails (the take stays in its temporary file, which the next Save can
    // move). Library and mix steps that fail do not fail the save.
    virtual HRESULT Save(const CCVString* title, const CCVString* artist, const CCVString* album, const CCVString* path,
                         BOOL maximizeVolume, BOOL noiseFilter) = 0;
    // Stops and releases the take and deletes its file. S_OK.
    virtual HRESULT Discard() = 0;
    // levels[0..3] = peak left, peak right, hold left, hold right (dB). E_FAIL without a take.
    virtual HRESULT GetLevels(float* levels, int measure) = 0;
    // Capture devices in list order. S_FALSE past the end.
    virtual HRESULT GetDevice(int index, int* id, CCVString* name) = 0;
    // S_OK and nothing changes for an unknown id; else stores the device ("Record Device"),
    // discards the take and opens a new one on it (its result).
    virtual HRESULT SelectDevice(int id) = 0;
    // E_FAIL when no listed device has the selected id.
    virtual HRESULT GetSelectedDevice(int* id) = 0;
    // seconds written, the write flag, 0. E_FAIL without a take; the write failure once
    // writing has failed (seconds then count what was kept); else GetSeconds' result.
    virtual HRESULT GetRecordStatus(int* seconds, int* writing, int* reserved) = 0;
    // Lines of the selected mixer device. E_FAIL without a device; S_FALSE outside the list.
    virtual HRESULT GetInputLine(int index, int* id, CCVString* name) = 0;
    // Stores "Record Device Channel", then selects the line (E_FAIL without device or line).
    virtual HRESULT SetInputLine(int id) = 0;
    virtual HRESULT GetSelectedInputLine(int* id) = 0;
    virtual HRESULT GetRecordLevel(float* level) = 0;
    // Stores "Record Level" (level x 2^28, truncated), then sets the mixer's level.
    virtual HRESULT SetRecordLevel(float level) = 0;

    // Save's result when the file was saved but its finishing pass failed.
    static constexpr HRESULT kHrSavedUnprocessed = HRESULT(0x00040201);

protected:
    ~IRecorder() = default;
};
