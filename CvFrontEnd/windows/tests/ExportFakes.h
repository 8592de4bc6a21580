// Hand-made stand-ins for the export tests: the engine's player answering from lists of export types,
// formats and devices, and a CD writer whose state the test sets between timer ticks. Both
// log into the fake engine's call log (the player only the calls a test reads).
#pragma once

#include <QString>

#include <string>
#include <vector>

#include "EngineQuery.h"
#include "FakeComObject.h"
#include "IBurnCdr.h"
#include "IPlayer.h"

// Answers the two COM interfaces from public fields that a test fills in directly, so no real
// player or drive takes part. The player side walks its vectors by index and returns E_FAIL
// outside them, which is how a caller counting up from 0 finds the end. On the burner side,
// queries read the fields back, while commands go through one helper that records a line of text
// and returns a result. A command rarely changes what the queries answer, so the test itself moves
// the state on between calls.
class ListedExportsPlayer final : public IPlayer, public FakeComObject {
public:
    struct Type {
        int id;
        QString name;
        QString extension;
    };
    struct Format {
        int typeId;
        int id;
        QString name;
        int bitRate;
    };
    struct Device {
        int id;
        QString name;
        ULONGLONG capacity;
        ULONGLONG freeSpace;
    };

    explicit ListedExportsPlayer(FakeEngineLog& log) : FakeComObject(log, IID_IPlayer) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        // The class has two bases, so the cast settles which base subobject's address is passed on
        // as the interface pointer.
        return FakeQueryInterface(static_cast<IPlayer*>(this), riid, ppv);
    }
    ULONG AddRef() override { return FakeAddRef(); }
    ULONG Release() override { return FakeRelease(); }

    std::vector<Type> types;
    std::vector<Format> formats;
    std::vector<Device> devices;

    HRESULT GetExportType(int index, int* typeId, CCVString* name, CCVString* extension) override
    {
        // The negative check comes first because the cast would turn -1 into a huge unsigned
        // number.
        if (index < 0 || size_t(index) >= types.size())
            return E_FAIL;
        const Type& t = types[size_t(index)];
        // Each output is optional here: a null pointer skips that value and the call still
        // succeeds.
        if (typeId)
            *typeId = t.id;
        if (name)
            *name = frontend::ToCv(t.name);
        if (extension)
            *extension = frontend::ToCv(t.extension);
        return S_OK;
    }
    // The index counts only the formats of the given type, in list order, not positions in the
    // whole vector. An unknown type, a negative index or one past the last match ends in E_FAIL
    // with the outputs untouched.
    HRESULT GetExportFormat(int typeId, int index, int* formatId, CCVString* name, int* extra) override
    {
        int n = 0;
        for (const Format& f : formats) {
            // The short circuit matters: n advances only on entries of the right type. With type
            // ids 1, 2, 1, a request for type 1 and index 1 passes the first entry (n becomes 1),
            // skips the second without counting, and answers from the third.
            if (f.typeId != typeId || n++ != index)
                continue;
            if (formatId)
                *formatId = f.id;
            if (name)
                *name = frontend::ToCv(f.name);
            if (extra)
                *extra = f.bitRate;
            return S_OK;
        }
        return E_FAIL;
    }
    HRESULT GetExportDevice(int index, int* id, int* subId, CCVString* name, ULONGLONG* capacity,
                            ULONGLONG* freeSpace) override
    {
        if (index < 0 || size_t(index) >= devices.size())
            return E_FAIL;
        const Device& d = devices[size_t(index)];
        if (id)
            *id = d.id;
        if (subId)
            *subId = d.id & 0x20000000;
        // Yields the masked bit itself, not 0 or 1: id 0x20000003 gives 0x20000000, and id 3 gives
        // 0.
        if (name)
            *name = frontend::ToCv(d.name);
        if (capacity)
            *capacity = d.capacity;
        if (freeSpace)
            *freeSpace = d.freeSpace;
        return S_OK;
    }
    HRESULT GetOutputDevice(int, int*, CCVString*) override { return E_NOTIMPL; }
    HRESULT GetWebcastFormat(int, int*, CCVString*) override { return E_NOTIMPL; }
    HRESULT GetOutputConfig(PLAYER_OUTPUTCONFIG*) override { return E_NOTIMPL; }
    HRESULT SetOutputConfig(const PLAYER_OUTPUTCONFIG*) override { return E_NOTIMPL; }
    HRESULT GetWebcastURL(CCVString*) override { return E_NOTIMPL; }
};

// A CD writer whose answers are the fields below. Commands are logged; Abort sets `aborted`.
class ScriptedBurnCdr final : public IBurnCdr, public FakeComObject {
public:
    explicit ScriptedBurnCdr(FakeEngineLog& log) : FakeComObject(log, IID_IBurnCdr) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        return FakeQueryInterface(static_cast<IBurnCdr*>(this), riid, ppv);
    }
    ULONG AddRef() override { return FakeAddRef(); }
    ULONG Release() override { return FakeRelease(); }

    // Returned by GetDiscStatus after both outputs are written, so a failure code set here still
    // comes with flags and minutes.
    HRESULT discStatus = S_OK;
    int discFlags = 0;
    int minutes = 0;
    std::vector<QString> drives;
    int selectedDrive = 0;
    bool testWrite = false;
    int writeSpeed = 0;
    std::vector<int> speeds;
    QString tempFolder;
    bool running = true;
    bool driveReady = false;
    HRESULT startResult = S_OK;
    bool aborted = false;
    HRESULT burnState = S_FALSE;
    float progress = 0.0f;
    int lastError = 0;
    bool trackSplit = false;
    bool markerSplit = false;
    // Counts every GetDriveName call, including those that fail for an index out of range.
    int driveNameCalls = 0;

    HRESULT GetDiscStatus(int* flags, int* mins) override
    {
        *flags = discFlags;
        *mins = minutes;
        return discStatus;
    }
    HRESULT GetDriveName(int index, CCVString* name) override
    {
        ++driveNameCalls;
        if (index < 0 || size_t(index) >= drives.size())
            return E_FAIL;
        *name = frontend::ToCv(drives[size_t(index)]);
        return S_OK;
    }
    HRESULT GetSelectedDrive(int* index) override
    {
        *index = selectedDrive;
        return S_OK;
    }
    // Only logged: selectedDrive keeps its value, so GetSelectedDrive goes on answering what the
    // test set. SetWriteSpeed and SetTempFolder behave the same way.
    HRESULT SelectDrive(int index) override { return Call("SelectDrive " + std::to_string(index)); }
    HRESULT GetTestWrite() override { return testWrite ? S_OK : S_FALSE; }
    HRESULT SetTestWrite(BOOL on) override
    {
        // The field takes any nonzero value as true, while the log keeps the number as passed.
        testWrite = on != FALSE;
        return Call("SetTestWrite " + std::to_string(on));
    }
    HRESULT GetWriteSpeed(int* speed) override
    {
        *speed = writeSpeed;
        return S_OK;
    }
    HRESULT SetWriteSpeed(int speed) override { return Call("SetWriteSpeed " + std::to_string(speed)); }
    HRESULT GetSupportedSpeed(int index, int* speed) override
    {
        if (index < 0 || size_t(index) >= speeds.size())
            return E_FAIL;
        *speed = speeds[size_t(index)];
        return S_OK;
    }
    HRESULT GetTempFolder(CCVString* path) override
    {
        *path = frontend::ToCv(tempFolder);
        return S_OK;
    }
    HRESULT SetTempFolder(const CCVString* path) override
    {
        return Call("SetTempFolder [" + frontend::ToQString(*path).toStdString() + "]");
    }
    // S_FALSE is a success code too, so SUCCEEDED() holds for both answers; a caller has to
    // compare with S_OK to tell them apart.
    HRESULT IsRunning() override { return running ? S_OK : S_FALSE; }
    HRESULT IsDriveReady() override { return driveReady ? S_OK : S_FALSE; }
    // Logged even when startResult is a failure. Neither running nor burnState changes here.
    HRESULT StartBurn() override { return Call("StartBurn", startResult); }
    HRESULT Abort() override
    {
        // Stays set until the test clears it, and leaves burnState alone.
        aborted = true;
        return Call("Abort");
    }
    HRESULT IsAborted() override { return aborted ? S_OK : S_FALSE; }
    HRESULT GetBurnState() override { return burnState; }
    HRESULT GetProgress(float* fraction) override
    {
        *fraction = progress;
        return S_OK;
    }
    HRESULT GetLastError(int* code) override
    {
        *code = lastError;
        return S_OK;
    }
    // Does not set trackSplit, so IsTrackSplit keeps its scripted answer; UseMarkerSplit and
    // markerSplit are likewise independent.
    HRESULT UseTrackSplit() override { return Call("UseTrackSplit"); }
    HRESULT UseMarkerSplit() override { return Call("UseMarkerSplit"); }
    HRESULT IsTrackSplit() override { return trackSplit ? S_OK : S_FALSE; }
    HRESULT IsMarkerSplit() override { return markerSplit ? S_OK : S_FALSE; }
    // Leaves progress and burnState as they are; a tick shows up only in the log.
    HRESULT Tick() override { return Call("Tick"); }

private:
    HRESULT Call(const std::string& name, HRESULT result = S_OK)
    {
        // Recording comes before the return whatever the result, so the log holds the commands in
        // call order, failed ones included.
        Record(name.c_str());
        return result;
    }
};
