#include "FileListFormat.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QList>
#include <QMimeData>
#include <QStringList>
#include <QUrl>

namespace {

// The local absolute path a URI names, or an empty string.
QString LocalPathOf(const QByteArray& line)
{
    const QUrl url(QString::fromUtf8(line), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("file"))
        return {};
    // file://otherhost/... names a file on another machine.
    const QString host = url.host();
    if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0)
        return {};
    // The decoded path, not toLocalFile: that would turn a localhost URL into a network path.
    const QString path = url.path(QUrl::FullyDecoded);
    // A NUL cannot be part of a path and would cut the text the engine sees.
    if (!path.startsWith(QLatin1Char('/')) || path.contains(QChar(0)))
        return {};
    return path;
}

} // namespace

int ReadUriList(const QByteArray& uriList, CFileList& files)
{
    int added = 0;
    const QList<QByteArray> lines = uriList.split('\n');
    for (QByteArray line : lines) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QString path = LocalPathOf(line);
        if (path.isEmpty())
            continue;
        if (files.Add(CCVString(reinterpret_cast<const WCHAR*>(path.utf16()))) == S_OK)
            ++added;
    }
    return added;
}

BOOL HasFileList(const QMimeData* data)
{
    return data != nullptr && data->hasFormat(QLatin1String(kUriListMimeType));
}

BOOL GetFileList(const QMimeData* data, CFileList& files)
{
    if (!HasFileList(data))
        return FALSE;
    ReadUriList(data->data(QLatin1String(kUriListMimeType)), files);
    return TRUE;
}

BOOL ClipboardHasFileList()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    return clipboard != nullptr && HasFileList(clipboard->mimeData());
}

BOOL GetClipboardFileList(CFileList& files)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    return clipboard != nullptr && GetFileList(clipboard->mimeData(), files);
}

QString MakeFilterString(const QString& filter)
{
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString& name = parts[i];
        const QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
        if (name.isEmpty() || patterns.isEmpty())
            continue;
        filters.append(name + QLatin1String(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')'));
    }
    return filters.join(QLatin1String(";;"));
}
