/*
 * Keeps a list of exactly kSize paths, in which an empty string marks an unused slot. Add and
 * Remove each take one entry out and put one in, so the length never changes and the loops over
 * kSize can index without a check. Changes stay in memory until WriteList is called.
 */
#include "CRecentFileListX.h"

#include <QDir>
#include <QFileInfo>

#include "SettingsStore.h"

namespace {

std::u16string ValueName(int index)
{
    return u"Recent File List\\File" + QString::number(index + 1).toStdU16String();
}

}  // namespace

void CRecentFileListX::ReadList()
{
    for (int i = 0; i < kSize; ++i) {
        const CCVString text = ReadSettingString(ValueName(i).c_str(), u"");
        m_entries[i] = QString::fromUtf16(text.GetText(), text.GetLength());
    }
}

void CRecentFileListX::WriteList() const
{
    for (int i = 0; i < kSize; ++i)
        (void)WriteSettingString(ValueName(i).c_str(), reinterpret_cast<const WCHAR*>(m_entries[i].utf16()));
}

void CRecentFileListX::Add(const QString& path)
{
    if (path.isEmpty())
        return;
    // Without a match the last slot is given up. With A, B, C, D stored, adding C gives C, A, B,
    // D, and adding E gives E, A, B, C.
    int found = kSize - 1;
    for (int i = 0; i < kSize; ++i) {
        if (m_entries[i].compare(path, Qt::CaseInsensitive) == 0) {
            found = i;
            break;
        }
    }
    m_entries.removeAt(found);
    m_entries.prepend(path);
}

void CRecentFileListX::Remove(int index)
{
    if (index < 0 || index >= kSize)
        return;
    m_entries.removeAt(index);
    m_entries.append(QString());
}

QString CRecentFileListX::Entry(int index) const
{
    return index >= 0 && index < kSize ? m_entries[index] : QString();
}

bool CRecentFileListX::GetDisplayName(QString* text, int index, const QString& currentFolder, bool atLeastName) const
{
    const QString path = Entry(index).left(260);
    if (path.isEmpty() || text == nullptr)
        return false;
    const QFileInfo info(path);
    // Only the last extension goes: "a.b.m3u" becomes "a.b".
    const QString title = info.completeBaseName();
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash < 0 ? QString() : path.left(slash);
    if (folder.length() == currentFolder.length() && folder.compare(currentFolder, Qt::CaseInsensitive) == 0) {
        *text = title;
        return true;
    }
    QString shown = slash < 0 ? title : folder + QLatin1Char('/') + title;
    if (shown.length() > kDisplayLength) {
        // Keep the start of the path and its end, joined by an ellipsis; at least the title.
        const QString tail = QLatin1Char('/') + title;
        // A title of 26 characters or more leaves no room for any of the path. A title of 11 makes
        // a tail of 12, so 15 characters of the start, the dots and the tail add up to 30.
        if (tail.length() + 3 >= kDisplayLength)
            shown = atLeastName ? title : title.left(kDisplayLength);
        else
            shown = shown.left(kDisplayLength - 3 - tail.length()) + QStringLiteral("...") + tail;
    }
    *text = shown;
    return true;
}
