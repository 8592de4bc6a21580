/*
 * Turns a text into a checked QUrl and hands only that URL to the launcher, so a refused text
 * never reaches the desktop. Web addresses are judged by syntax alone, help pages also by what is
 * on disk. An open call returns true only when the check passed and the launcher reported success.
 */
#include "UrlOpener.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>

UrlOpener::UrlOpener(QString helpFolder, Launcher launcher)
    : m_helpFolder(std::move(helpFolder))
    , m_launcher(std::move(launcher))
{
    // Calling an empty std::function throws, so the default is filled in here and the open methods
    // need no test.
    if (!m_launcher)
        m_launcher = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
}

std::optional<QUrl> UrlOpener::CheckWebAddress(const QString& text)
{
    const QString trimmed = text.trimmed();
    // A leading dash could be read as an option by whatever the desktop starts.
    if (trimmed.isEmpty() || trimmed.startsWith(u'-'))
        return std::nullopt;
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return std::nullopt;
    return url;
}

std::optional<QUrl> UrlOpener::CheckHelpPage(const QString& fileName) const
{
    if (fileName.isEmpty() || fileName.startsWith(u'-') || fileName.startsWith(u'.') || fileName.contains(u'/') ||
        fileName.contains(u'\\'))
        return std::nullopt;
    const QFileInfo page(QDir(m_helpFolder).filePath(fileName));
    if (!page.isFile())
        return std::nullopt;
    // The page must lie inside the help folder once links are resolved.
    const QString folder = QFileInfo(m_helpFolder).canonicalFilePath();
    const QString path = page.canonicalFilePath();
    // The added slash keeps a link into a sibling such as "help2" from passing as inside "help".
    if (folder.isEmpty() || !path.startsWith(folder + u'/'))
        return std::nullopt;
    return QUrl::fromLocalFile(path);
}

bool UrlOpener::OpenUrl(const QString& text)
{
    const std::optional<QUrl> url = CheckWebAddress(text);
    return url && m_launcher(*url);
}

bool UrlOpener::OpenHelpPage(const QString& fileName)
{
    const std::optional<QUrl> url = CheckHelpPage(fileName);
    return url && m_launcher(*url);
}
