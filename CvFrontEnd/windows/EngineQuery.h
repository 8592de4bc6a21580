// What the windows share when they talk to the engine: an interface asked of an engine object
// (null when the object is missing or lacks it), and texts between the engine's strings and Qt's.
#pragma once

#include <QString>

#include "CCVString.h"
#include "CSmartPtr.h"
#include "Unknown.h"

namespace frontend {

template <typename T>
CSmartPtr<T> Query(IUnknown* object, const IID& iid)
{
    void* p = nullptr;
    if (object == nullptr || FAILED(object->QueryInterface(iid, &p)) || p == nullptr)
        return {};
    return CSmartPtr<T>(static_cast<T*>(p));
}

inline QString ToQString(const CCVString& text)
{
    return QString::fromUtf16(text.GetText(), text.GetLength());
}

inline CCVString ToCv(const QString& text)
{
    return CCVString(reinterpret_cast<const WCHAR*>(text.utf16()));
}

} // namespace frontend
