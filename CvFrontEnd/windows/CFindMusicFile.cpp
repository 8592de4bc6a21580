#include "CFindMusicFile.h"

#include <QString>

#include "DialogFactory.h"

HRESULT CFindMusicFile::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown) {
        AddRef();
        *ppv = static_cast<IFindMusicFile*>(this);
        return S_OK;
    }
    return E_NOINTERFACE;
}

ULONG CFindMusicFile::Release()
{
    const long left = --m_refs;
    if (left == 0)
        delete this;
    return ULONG(left);
}

HRESULT CFindMusicFile::LocateFile(const CCVString& missingPath, CCVString*, CCVString* newPath)
{
    QVariantMap values;
    values.insert(QStringLiteral("path"), QString::fromUtf16(missingPath.GetText(), missingPath.GetLength()));
    const DialogResult result = m_dialogs.Run(QStringLiteral("FindMusicFile"), m_parent, values);
    const QString chosen = result.values.value(QStringLiteral("path")).toString();
    if (result.button != 1 || chosen.isEmpty() || !newPath)
        return S_FALSE;
    *newPath = CCVString(reinterpret_cast<const WCHAR*>(chosen.utf16()));
    return S_OK;
}
