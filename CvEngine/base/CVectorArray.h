// Growable array of copyable values (numbers, records, pointers, strings) used throughout the
// engine's exported headers. The array owns one separately allocated std::vector; copies and
// assignments copy the elements, so no two arrays ever share a vector.
//
// Indexes and counts are LONG (32-bit). An index is valid when 0 <= index < count, tested as one
// unsigned comparison so that a negative index is out of range. GetAt, SetAt, operator[] and
// RemoveAt throw std::out_of_range("invalid vector<T> subscript") for an invalid index.
// The array does not lock; a list shared between threads is guarded by its owner.
#pragma once

#include <stdexcept>
#include <vector>

#include "WinTypes.h"

template <class T>
class CVectorArray {
public:
    CVectorArray() : m_pVector(new std::vector<T>) {}
    CVectorArray(const CVectorArray& other) : m_pVector(new std::vector<T>(*other.m_pVector)) {}
    ~CVectorArray() { delete m_pVector; }

    // Copies the other array's elements into this array's own vector.
    CVectorArray& operator=(const CVectorArray& other)
    {
        if (this != &other)
            *m_pVector = *other.m_pVector;
        return *this;
    }

    // Appends a copy; returns the index of the new element (the count before the call).
    LONG Add(const T& value)
    {
        const LONG index = GetCount();
        m_pVector->push_back(value);
        return index;
    }

    T& GetAt(LONG index) { return (*m_pVector)[CheckedIndex(index)]; }
    const T& GetAt(LONG index) const { return (*m_pVector)[CheckedIndex(index)]; }
    T& operator[](LONG index) { return GetAt(index); }
    const T& operator[](LONG index) const { return GetAt(index); }

    void SetAt(LONG index, const T& value) { (*m_pVector)[CheckedIndex(index)] = value; }

    LONG GetCount() const { return static_cast<LONG>(m_pVector->size()); }
    // Exchanges the elements of the two arrays; never fails.
    void Swap(CVectorArray& other) noexcept
    {
        std::vector<T>* mine = m_pVector;
        m_pVector = other.m_pVector;
        other.m_pVector = mine;
    }
    LONG GetSize() const { return GetCount(); }
    // count - 1; -1 when empty.
    LONG GetUpperBound() const { return GetCount() - 1; }

    // The first element; NULL when the array is empty.
    T* GetData() { return m_pVector->empty() ? nullptr : m_pVector->data(); }
    const T* GetData() const { return m_pVector->empty() ? nullptr : m_pVector->data(); }

    // Inserts before index; an index at or past the end (or negative, which compares as a huge
    // unsigned value) appends.
    void InsertAt(LONG index, const T& value)
    {
        if (static_cast<ULONG>(index) >= static_cast<ULONG>(GetCount()))
            m_pVector->push_back(value);
        else
            m_pVector->insert(m_pVector->begin() + index, value);
    }

    // Erases the element and moves the rest down. An invalid index throws like GetAt rather
    // than erasing through an invalid iterator.
    void RemoveAt(LONG index) { m_pVector->erase(m_pVector->begin() + CheckedIndex(index)); }

    // Destroys the elements; pointers held as elements are neither deleted nor released.
    void RemoveAll() { m_pVector->clear(); }

    // Grows with value-initialised (zero) elements or truncates. A negative count empties.
    void SetSize(LONG count) { m_pVector->resize(count > 0 ? static_cast<size_t>(count) : 0); }

    // Appends copies of all elements of other (other may be this array).
    void Append(const CVectorArray& other)
    {
        if (this == &other) {
            const std::vector<T> copy(*other.m_pVector);
            m_pVector->insert(m_pVector->end(), copy.begin(), copy.end());
        } else {
            m_pVector->insert(m_pVector->end(), other.m_pVector->begin(), other.m_pVector->end());
        }
    }

    // Range-for support.
    T* begin() { return m_pVector->data(); }
    T* end() { return m_pVector->data() + m_pVector->size(); }
    const T* begin() const { return m_pVector->data(); }
    const T* end() const { return m_pVector->data() + m_pVector->size(); }

private:
    size_t CheckedIndex(LONG index) const
    {
        if (static_cast<ULONG>(index) >= static_cast<ULONG>(m_pVector->size()))
            throw std::out_of_range("invalid vector<T> subscript");
        return static_cast<size_t>(index);
    }

    std::vector<T>* m_pVector;
};
