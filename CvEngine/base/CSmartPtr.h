// Holder of one reference to an intrusively counted object (anything with AddRef/Release).
// Dereferencing an empty pointer is a programming error: the process stops at once with a
// message instead of reading through NULL.
#pragma once

#include <new>
#include <utility>

// Writes a message and aborts the process.
[[noreturn]] void CvSmartPtrNullDereference();

template <class T>
class CSmartPtr {
public:
    CSmartPtr() = default;
    // Takes over the caller's reference (no AddRef).
    explicit CSmartPtr(T* p) : m_p(p) {}
    CSmartPtr(const CSmartPtr& other) : m_p(other.m_p)
    {
        if (m_p)
            m_p->AddRef();
    }
    CSmartPtr(CSmartPtr&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
    ~CSmartPtr() { Release(); }

    CSmartPtr& operator=(const CSmartPtr& other)
    {
        Assign(other);
        return *this;
    }
    CSmartPtr& operator=(CSmartPtr&& other) noexcept
    {
        if (this != &other) {
            Release();
            m_p = std::exchange(other.m_p, nullptr);
        }
        return *this;
    }

    T* operator->() const
    {
        if (m_p == nullptr)
            CvSmartPtrNullDereference();
        return m_p;
    }
    T& operator*() const { return *operator->(); }

    // Empties the pointer first, then releases the object it held.
    void Release()
    {
        T* p = m_p;
        m_p = nullptr;
        if (p)
            p->Release();
    }

    // Holds the source's object (AddRef first, then releases the old one). Nothing when both
    // already hold the same object.
    void Assign(const CSmartPtr& source)
    {
        if (m_p == source.m_p)
            return;
        T* old = m_p;
        m_p = source.m_p;
        if (m_p)
            m_p->AddRef();
        if (old)
            old->Release();
    }

    // Releases the held object and holds a new T (count 1, owned here); empty when the
    // allocation fails.
    void CreateNew()
    {
        Release();
        m_p = new (std::nothrow) T();
    }

    // Holds p with a reference of its own (AddRef).
    void AssignRaw(T* p)
    {
        if (p)
            p->AddRef();
        T* old = std::exchange(m_p, p);
        if (old)
            old->Release();
    }
    // Hands the held reference to the caller.
    T* Detach() { return std::exchange(m_p, nullptr); }

    T* Get() const { return m_p; }
    bool IsEmpty() const { return m_p == nullptr; }
    explicit operator bool() const { return m_p != nullptr; }
    bool operator==(const CSmartPtr& other) const { return m_p == other.m_p; }

private:
    T* m_p = nullptr;
};
