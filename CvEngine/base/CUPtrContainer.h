// Owning list of reference-counted objects (track info records, effect settings). Add takes over
// the caller's reference (no further AddRef); removal, ReleaseAll and destruction release the
// container's references. Serialize writes the count followed by each element's own
// serialisation, and reads the same form back into new elements.
// Not locked; a list shared between threads is guarded by its owner.
#pragma once

#include <vector>

#include "Archive.h"
#include "WinTypes.h"

template <class T>
class CUPtrContainer {
public:
    CUPtrContainer() = default;
    virtual ~CUPtrContainer() { ReleaseAll(); }

    CUPtrContainer(const CUPtrContainer&) = delete;
    CUPtrContainer& operator=(const CUPtrContainer&) = delete;

    // Appends element, taking over one reference from the caller. NULL is not stored (FALSE).
    BOOL Add(T* element)
    {
        if (!element)
            return FALSE;
        try {
            m_items.push_back(element);
        } catch (...) {
            element->Release(); // the reference was handed over, so a failed append drops it
            throw;
        }
        return TRUE;
    }

    unsigned GetCount() const { return static_cast<unsigned>(m_items.size()); }

    // Copies the pointer into *out without an added reference; FALSE (and *out unchanged) when
    // index is at or past the count.
    BOOL GetAt(unsigned index, T** out) const
    {
        if (index >= m_items.size() || !out)
            return FALSE;
        *out = m_items[index];
        return TRUE;
    }

    // Releases the element and closes the gap; an index past the end does nothing.
    void RemoveAt(unsigned index)
    {
        if (index >= m_items.size())
            return;
        T* p = m_items[index];
        m_items.erase(m_items.begin() + index);
        p->Release();
    }

    // Releases every element and empties the list.
    void ReleaseAll()
    {
        std::vector<T*> items;
        items.swap(m_items);
        for (T* p : items)
            p->Release();
    }

    // Storing: the count as a DWORD, then each element's T::Serialize(ar).
    // Loading: the count, then that many new elements, each read by T::Serialize(ar). Every
    // element occupies at least one byte, so a count larger than the bytes left in the
    // archive's file is damage and throws CArchiveException(endOfFile) before anything is
    // allocated. The list's old elements are replaced only when every element loaded; when an
    // element fails, the new ones are released, the old list is kept and the exception passes on.
    void Serialize(CArchive& ar)
    {
        if (ar.IsStoring()) {
            ar << static_cast<DWORD>(m_items.size());
            for (T* p : m_items)
                p->Serialize(ar);
            return;
        }

        DWORD count = 0;
        ar >> count;
        if (count > BytesLeft(ar))
            throw CArchiveException(CArchiveException::endOfFile, ar.GetFile() ? ar.GetFile()->GetFilePath() : std::string());

        std::vector<T*> loaded;
        try {
            for (DWORD i = 0; i < count; ++i) {
                T* p = new T;
                try {
                    p->Serialize(ar);
                } catch (...) {
                    p->Release();
                    throw;
                }
                try {
                    loaded.push_back(p);
                } catch (...) {
                    p->Release();
                    throw;
                }
            }
        } catch (...) {
            for (T* p : loaded)
                p->Release();
            throw;
        }
        m_items.swap(loaded);
        for (T* p : loaded)
            p->Release();
    }

private:
    // Bytes between the archive's logical position and the end of its file; the largest value
    // when the file cannot tell (then only the element reads themselves bound the count).
    static ULONGLONG BytesLeft(CArchive& ar)
    {
        CFile* file = ar.GetFile();
        if (!file)
            return ~ULONGLONG(0);
        try {
            ar.Flush(); // moves the file back over bytes the archive read ahead
            const ULONGLONG length = file->GetLength();
            const ULONGLONG position = file->GetPosition();
            return length > position ? length - position : 0;
        } catch (const CException&) {
            return ~ULONGLONG(0);
        }
    }

    std::vector<T*> m_items;
};
