// The ordered, owning list of effect settings records of one chain. Each element holds one
// reference (Add takes over the caller's); ReleaseAll and destruction release them all.
// Not locked: the owner (a track record, the mix globals, an effects manager) serialises access.
#pragma once

#include "CEfxInfo.h"
#include "CUPtrContainer.h"
#include "CVectorArray.h"
#include "IRiffStream.h"
#include "RiffTypes.h"

constexpr DWORD kRiffIdEfxt = CvFourCC("EFXT");

class CEfxInfoCntr : public CUPtrContainer<CEfxInfo> {
public:
    CEfxInfoCntr();
    ~CEfxInfoCntr() override;

    // Storing: the count (DWORD), then each record's CEfxInfo::Serialize.
    // Loading: the count, checked against the bytes left in the archive's file before any
    // allocation, then that many new records. The old records are replaced only when all of
    // them loaded; otherwise the list is unchanged and the CArchiveException passes on.
    void Serialize(CArchive& ar);

    // Makes this list equal to source, element by element: records present in both are copied
    // in place (CEfxInfo::CopyTo), missing ones created and appended, surplus ones released and
    // cut off. May throw std::bad_alloc (the list then holds a prefix of the copy).
    void CopyFrom(const CEfxInfoCntr& source);
    // TRUE when both have the same count and every pair is equal in order (CEfxInfo::IsEqual).
    static BOOL IsEqual(const CEfxInfoCntr& a, const CEfxInfoCntr& b);

    // One "EFXT" chunk per record, in order, in riff's current list. S_OK; E_POINTER for NULL
    // arguments; E_FAIL when a chunk cannot be created or written.
    static HRESULT WriteChunks(const CEfxInfoCntr* list, IRiffStream* riff);
    // Releases every record of list, then reads every "EFXT" child of riff's current list that
    // can be opened into a new record, in order. A record whose body cannot be read is dropped
    // (never kept half read) and the result is S_FALSE; S_OK when every record read;
    // E_POINTER for NULL arguments; E_OUTOFMEMORY when a record cannot be allocated.
    static HRESULT ReadChunks(CEfxInfoCntr* list, IRiffStream* riff);

    // CEfxInfo::CommitPendingState on every record.
    void CommitPendingStates();
    // TRUE when the plug-in id of every record is one of pluginIds (TRUE for an empty list).
    BOOL ContainsAll(const CVectorArray<GUID>& pluginIds) const;

    // Cuts the list to count records (releasing the surplus); a larger count does nothing.
    void Truncate(unsigned count);
};
