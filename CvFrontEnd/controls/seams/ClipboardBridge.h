// The clipboard as the front end uses it: text, and data under a registered format name kept
// as its MIME type. QtClipboardBridge uses the desktop's clipboard; MemoryClipboard is for
// tests.
#pragma once

#include <QByteArray>
#include <QString>

#include <map>

class IClipboardBridge {
public:
    virtual ~IClipboardBridge() = default;
    virtual void SetText(const QString& text) = 0;
    virtual QString Text() const = 0;
    // Replaces the clipboard's content by data of one format.
    virtual void SetData(const QString& mimeType, const QByteArray& data) = 0;
    // The data of a format; empty when the clipboard holds none.
    virtual QByteArray Data(const QString& mimeType) const = 0;
    virtual bool HasFormat(const QString& mimeType) const = 0;
};

class QtClipboardBridge final : public IClipboardBridge {
public:
    void SetText(const QString& text) override;
    QString Text() const override;
    void SetData(const QString& mimeType, const QByteArray& data) override;
    QByteArray Data(const QString& mimeType) const override;
    bool HasFormat(const QString& mimeType) const override;
};

class MemoryClipboard final : public IClipboardBridge {
public:
    void SetText(const QString& text) override
    {
        m_data.clear();
        m_data[QStringLiteral("text/plain")] = text.toUtf8();
    }
    QString Text() const override { return QString::fromUtf8(Data(QStringLiteral("text/plain"))); }
    void SetData(const QString& mimeType, const QByteArray& data) override
    {
        m_data.clear();
        m_data[mimeType] = data;
    }
    QByteArray Data(const QString& mimeType) const override
    {
        const auto it = m_data.find(mimeType);
        return it == m_data.end() ? QByteArray() : it->second;
    }
    bool HasFormat(const QString& mimeType) const override { return m_data.count(mimeType) != 0; }

private:
    std::map<QString, QByteArray> m_data;
};
