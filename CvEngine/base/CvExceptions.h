// Exceptions of the base library. Both are programming-error reports that the system does
// not catch; they are thrown by value.
#pragma once

#include <exception>

#include "WinTypes.h"

// Thrown by CCVArray<T>::GetAt and CCVSimpleArray<T>::ElementAt for an index past the end.
class CCVException {
public:
    virtual ~CCVException() = default;
    virtual const char* GetText() const { return "Generic exception occured"; }
};

// A caller error that carries its HRESULT (E_INVALIDARG for a NULL text or format, an index
// out of range in CCVString::GetAt).
class CCVHResultException : public std::exception {
public:
    explicit CCVHResultException(HRESULT hr) : m_hr(hr) {}
    HRESULT GetResult() const { return m_hr; }
    const char* what() const noexcept override { return "CCVString caller error"; }

private:
    HRESULT m_hr;
};
