/*
 * Passes each call straight to the application-wide clipboard and keeps no copy, so a read may
 * return what another program put there.
 */
#include "ClipboardBridge.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

void QtClipboardBridge::SetText(const QString& text)
{
    QGuiApplication::clipboard()->setText(text);
}

QString QtClipboardBridge::Text() const
{
    return QGuiApplication::clipboard()->text();
}

void QtClipboardBridge::SetData(const QString& mimeType, const QByteArray& data)
{
    auto* mime = new QMimeData;  // the clipboard takes ownership
    mime->setData(mimeType, data);
    QGuiApplication::clipboard()->setMimeData(mime);
}

QByteArray QtClipboardBridge::Data(const QString& mimeType) const
{
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    // A null MIME object and a missing format both give empty bytes; HasFormat tells them from a
    // format with empty data.
    return mime ? mime->data(mimeType) : QByteArray();
}

bool QtClipboardBridge::HasFormat(const QString& mimeType) const
{
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    return mime && mime->hasFormat(mimeType);
}
