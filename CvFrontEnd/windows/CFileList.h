// A list of file paths the engine fills or reads through IBstrList (the files whose tags could
// not be written, the files of an import).
#pragma once

#include <QString>
#include <QStringList>

#include <vector>

#include "CCVString.h"
#include "ICatalog.h"

class CFileList final : public IBstrList {
public:
    HRESULT Add(const CCVString& text) override
    {
        m_items.push_back(text);
        return S_OK;
    }
    HRESULT GetAt(LONG index, CCVString* text) override
    {
        if (index < 0 || size_t(index) >= m_items.size())
            return S_FALSE;
        if (text)
            *text = m_items[size_t(index)];
        return S_OK;
    }
    LONG Count() const { return LONG(m_items.size()); }
    QStringList Paths() const
    {
        QStringList out;
        for (const CCVString& item : m_items)
            out.append(QString::fromUtf16(item.GetText(), item.GetLength()));
        return out;
    }

private:
    std::vector<CCVString> m_items;
};
