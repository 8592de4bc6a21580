/*
 * Keeps an ordered list of effect records and carries it between memory, a CArchive and the EFXT
 * chunks of a RIFF stream. The list code handles counts, order and ownership, while CEfxInfo reads
 * and writes the body of each record. A new record starts with one reference, which Add takes
 * over. Loading from an archive is all or nothing, whereas reading chunks empties the list first
 * and keeps the records that read well.
 */
#include "CEfxInfoCntr.h"

#include <new>
#include <vector>

CEfxInfoCntr::CEfxInfoCntr() = default;

CEfxInfoCntr::~CEfxInfoCntr() = default;

void CEfxInfoCntr::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        ar << std::uint32_t(GetCount());
        for (unsigned i = 0; i < GetCount(); ++i) {
            CEfxInfo* p = nullptr;
            GetAt(i, &p);
            p->Serialize(ar);
        }
        return;
    }

    std::uint32_t count = 0;
    // The product is taken in 64 bits so that a huge count cannot wrap past the check. With the
    // 33-byte minimum, a count of 10 needs at least 330 bytes left.
    ar >> count;
    // Every record takes at least kMinArchiveBytes: a count the archive cannot hold is damage,
    // caught before anything is allocated for it.
    if (ULONGLONG(count) * CEfxInfo::kMinArchiveBytes > CEfxInfo::BytesLeftIn(ar))
        throw CArchiveException(CArchiveException::endOfFile, ar.GetFile() ? ar.GetFile()->GetFilePath() : std::string());

    // Holds the one reference of each new record until Add takes it over, so a failed load can
    // release them all.
    std::vector<CEfxInfo*> loaded;
    auto releaseLoaded = [&loaded] {
        for (CEfxInfo* p : loaded)
            p->Release();
        loaded.clear();
    };
    try {
        loaded.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            CEfxInfo* p = new CEfxInfo;
            loaded.push_back(p); // reserved: cannot throw
            p->Serialize(ar);
        }
    } catch (const std::bad_alloc&) {
        releaseLoaded();
        throw CArchiveException(CArchiveException::genericException, ar.GetFile() ? ar.GetFile()->GetFilePath() : std::string());
    } catch (...) {
        releaseLoaded();
        throw;
    }

    // Every record loaded: only now is the old list replaced.
    ReleaseAll();
    // Declared outside the try because the handler needs to know which Add failed.
    size_t i = 0;
    try {
        for (; i < loaded.size(); ++i)
            Add(loaded[i]); // a failed Add releases its element
    } catch (...) {
        // Starts after the failed element. With five records and a failure at index 2, the list
        // owns 0 and 1, Add has released 2, and 3 and 4 are released here.
        for (++i; i < loaded.size(); ++i)
            loaded[i]->Release();
        throw;
    }
}

// Overwrites existing records in place, appends copies for the rest and cuts off the surplus.
// Going from two records to three rewrites 0 and 1 and adds one. If a copy throws, the records
// before it have already changed.
void CEfxInfoCntr::CopyFrom(const CEfxInfoCntr& source)
{
    if (&source == this)
        return;
    const unsigned sourceCount = source.GetCount();
    for (unsigned i = 0; i < sourceCount; ++i) {
        CEfxInfo* from = nullptr;
        source.GetAt(i, &from);
        CEfxInfo* to = nullptr;
        if (GetAt(i, &to)) {
            CEfxInfo::CopyTo(from, to);
            continue;
        }
        CEfxInfo* added = new CEfxInfo;
        try {
            CEfxInfo::CopyTo(from, added);
        } catch (...) {
            added->Release();
            throw;
        }
        Add(added);
    }
    Truncate(sourceCount);
}

BOOL CEfxInfoCntr::IsEqual(const CEfxInfoCntr& a, const CEfxInfoCntr& b)
{
    if (a.GetCount() != b.GetCount())
        return FALSE;
    for (unsigned i = 0; i < a.GetCount(); ++i) {
        CEfxInfo* pa = nullptr;
        CEfxInfo* pb = nullptr;
        a.GetAt(i, &pa);
        b.GetAt(i, &pb);
        if (!CEfxInfo::IsEqual(pa, pb))
            return FALSE;
    }
    return TRUE;
}

HRESULT CEfxInfoCntr::WriteChunks(const CEfxInfoCntr* list, IRiffStream* riff)
{
    if (list == nullptr || riff == nullptr)
        return E_POINTER;
    for (unsigned i = 0; i < list->GetCount(); ++i) {
        CEfxInfo* p = nullptr;
        list->GetAt(i, &p);
        IArchive* archive = nullptr;
        if (!riff->CreateChunk(kRiffIdEfxt, &archive) || archive == nullptr)
            return E_FAIL;
        const HRESULT hr = p->WriteRecord(archive);
        // Closed before the result is tested, so a failed record does not leave its chunk open.
        riff->CloseChunk();
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

HRESULT CEfxInfoCntr::ReadChunks(CEfxInfoCntr* list, IRiffStream* riff)
{
    if (list == nullptr || riff == nullptr)
        return E_POINTER;
    list->ReleaseAll();
    HRESULT result = S_OK;
    DWORD id = 0;
    for (int n = 0; riff->GetChildId(n, &id); ++n) {
        if (id != kRiffIdEfxt)
            continue;
        IArchive* archive = nullptr;
        DWORD size = 0;
        if (!riff->OpenChunk(n, &archive, &size) || archive == nullptr)
            continue; // a chunk that cannot be opened is skipped
        CEfxInfo* record = new (std::nothrow) CEfxInfo;
        if (record == nullptr) {
            riff->CloseChunk();
            return E_OUTOFMEMORY;
        }
        // A record whose body did not read is dropped, never kept as if it had been read.
        if (!record->ReadRecord(archive, size)) {
            record->Release();
            // One dropped record turns the result into S_FALSE, and the records after it are still
            // read.
            result = S_FALSE;
            continue;
        }
        try {
            list->Add(record);
        } catch (const std::bad_alloc&) {
            riff->CloseChunk();
            return E_OUTOFMEMORY;
        }
    }
    riff->CloseChunk();
    return result;
}

void CEfxInfoCntr::CommitPendingStates()
{
    for (unsigned i = 0; i < GetCount(); ++i) {
        CEfxInfo* p = nullptr;
        GetAt(i, &p);
        p->CommitPendingState();
    }
}

// Asks whether each effect's plug-in id occurs in pluginIds, not the reverse. Extra ids are
// ignored, and an empty list gives TRUE.
BOOL CEfxInfoCntr::ContainsAll(const CVectorArray<GUID>& pluginIds) const
{
    for (unsigned i = 0; i < GetCount(); ++i) {
        CEfxInfo* p = nullptr;
        GetAt(i, &p);
        bool found = false;
        for (LONG k = 0; k < pluginIds.GetCount() && !found; ++k)
            found = IsEqualGUID(pluginIds[k], p->GetPluginId());
        if (!found)
            return FALSE;
    }
    return TRUE;
}

void CEfxInfoCntr::Truncate(unsigned count)
{
    while (GetCount() > count)
        RemoveAt(GetCount() - 1);
}
