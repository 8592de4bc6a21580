// One effect of an effect chain (a track's chain or the mix's master chain) as the mix model
// keeps it: the plug-in's class id, its display name, the opaque parameter blob the effect host
// fills, the effect's flags word and the two keys that link the effect to its automation markers.
//
// Key life cycle (the effects manager decides when each step runs):
// 1. a stored record carries the key the effect had when it was written (WriteRecord, Serialize);
// 2. ReadRecord puts that value into the previous key and sets the key to kNoKey;
// 3. the effects manager gives the effect its current key, and the track renames its automation
//    markers from each previous key to the key;
// 4. CommitPendingState moves the key into the previous key and sets the key to kNoKey.
//
// Reference counted (a new record holds one reference); QueryInterface answers only through the
// query delegate. The IEfxSettings part is handed to the effect host for the length of one call.
// Not locked: the owner of the record serialises access.
#pragma once

#include <vector>

#include "Archive.h"
#include "CCVString.h"
#include "CUnknownStandAlone.h"
#include "IArchive.h"
#include "IEfxSettings.h"
#include "WinTypes.h"

class CEfxInfo : public CUnknownStandAlone, public IEfxSettings {
public:
    // The key value that means "no key".
    static constexpr int kNoKey = -2;
    // Size of the fixed header of an "EFXT" record.
    static constexpr WORD kRecordHeaderSize = 36;
    // Bytes an archive record takes at least (three int32, the shortest string form, the id and
    // the blob size): loaders check stored counts against it before allocating.
    static constexpr DWORD kMinArchiveBytes = 4 + 4 + 4 + 1 + 16 + 4;

    // Zero plug-in id, both keys kNoKey, flags 0, empty blob and name; one reference.
    CEfxInfo();
    ~CEfxInfo() override;

    // Answers nothing itself: every request goes to the query delegate.
    HRESULT InternalQueryInterface(REFIID riid, void** ppv) override;

    // IEfxSettings (see IEfxSettings.h for the results).
    HRESULT GetData(void* buffer, DWORD* size) override;
    HRESULT SetData(const void* data, DWORD size) override;
    HRESULT GetFlags(LONG* flags) override;
    HRESULT SetFlags(LONG flags) override;

    // Sets the name, the plug-in id (zero when pluginId is NULL) and the key.
    void Init(const CCVString& name, const GUID* pluginId, int key);

    // Copies blob, key, previous key, name, plug-in id and flags from source into destination.
    // Nothing happens when either is NULL or both are the same record. The blob copy may throw
    // std::bad_alloc, leaving destination unchanged.
    static void CopyTo(const CEfxInfo* source, CEfxInfo* destination);
    // TRUE when key, plug-in id, flags, name and blob are equal (the previous key is not
    // compared). Two NULL records are equal; one NULL record equals nothing.
    static BOOL IsEqual(const CEfxInfo* a, const CEfxInfo* b);

    // When the key is not kNoKey: previous key = key, key = kNoKey.
    void CommitPendingState();

    // Writes the body of an "EFXT" chunk: the 36-byte header (size, plug-in id, key, flags,
    // blob size, name length + 1), the blob, then the name ending in a 0 unit.
    // S_OK; E_POINTER for a NULL archive; E_FAIL when the bytes cannot be written.
    HRESULT WriteRecord(IArchive* archive) const;
    // Reads an "EFXT" body of at most chunkSize bytes (the chunk's size when the caller knows it).
    // The header is taken by its stored size: a longer header of a newer writer is skipped past,
    // a shorter one reads with its missing fields zero. The blob size is checked against the
    // bytes the chunk holds before anything is allocated. On success: key = kNoKey, previous key
    // = the stored key, plug-in id, flags, blob and name as stored; TRUE. FALSE for a NULL
    // archive, a damaged header, a blob larger than the chunk or a chunk that ends inside the
    // header or blob, an allocation failure or a read error; the record is then unchanged.
    BOOL ReadRecord(IArchive* archive, DWORD chunkSize = 0xFFFFFFFF);

    // The archive form: key, previous key, flags (int32 each), name (standard string form),
    // plug-in id (16 bytes), blob size (DWORD), blob. Loading checks the blob size against the
    // bytes left in the archive's file before allocating; a record that cannot be read whole
    // throws CArchiveException and leaves this record unchanged.
    void Serialize(CArchive& ar);

    // Bytes between the archive's position and the end of its file; the largest value when the
    // file cannot tell. Loaders bound stored counts and sizes by it.
    static ULONGLONG BytesLeftIn(CArchive& ar);

    const GUID& GetPluginId() const { return m_pluginId; }
    void SetPluginId(const GUID& id) { m_pluginId = id; }
    int GetKey() const { return m_key; }
    void SetKey(int key) { m_key = key; }
    int GetPrevKey() const { return m_prevKey; }
    void SetPrevKey(int key) { m_prevKey = key; }
    LONG GetFlagsValue() const { return m_flags; }
    const CCVString& GetName() const { return m_name; }
    void SetName(const CCVString& name) { m_name = name; }
    const std::vector<BYTE>& GetBlob() const { return m_data; }

private:
    GUID m_pluginId{};
    int m_key = kNoKey;
    int m_prevKey = kNoKey;
    LONG m_flags = 0;
    std::vector<BYTE> m_data;
    CCVString m_name;
};
