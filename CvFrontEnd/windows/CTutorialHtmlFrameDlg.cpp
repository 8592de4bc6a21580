/*
 * Shows a local HTML page and decides itself what happens to each clicked link. The opener sets
 * m_pageName and calls LoadPage; the first show after that moves the page to its starting
 * position. Clicked links go to OnLinkClicked, because the browser's own link handling is off.
 */
#include "CTutorialHtmlFrameDlg.h"

#include <QAbstractTextDocumentLayout>
#include <QDir>
#include <QFileInfo>
#include <QScrollBar>
#include <QShowEvent>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include "seams/UrlOpener.h"

CTutorialHtmlFrameDlg::CTutorialHtmlFrameDlg(const QString& programFolder, IUrlOpener& urls, QWidget* parent)
    : QDialog(parent), m_programFolder(programFolder), m_urls(urls), m_browser(new QTextBrowser(this))
{
    setObjectName(QStringLiteral("430"));
    setWindowTitle(QStringLiteral("Corvantide Tutorials"));
    m_browser->setObjectName(QStringLiteral("browser"));
    // Every link is judged here: QTextBrowser would otherwise follow any local or remote one.
    m_browser->setOpenLinks(false);
    m_browser->setOpenExternalLinks(false);
    connect(m_browser, &QTextBrowser::anchorClicked, this, &CTutorialHtmlFrameDlg::OnLinkClicked);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_browser);
    // 526 x 391 dialog units at the usual 8-point dialog font.
    resize(790, 635);
}

bool CTutorialHtmlFrameDlg::LoadPage()
{
    const QString path = QDir(m_programFolder).filePath(m_pageName);
    if (m_pageName.isEmpty() || !QFileInfo(path).isFile())
        return false;
    // The explicit type makes the page load as HTML whatever its file extension.
    m_browser->setSource(QUrl::fromLocalFile(path), QTextDocument::HtmlResource);
    // Makes the next show event position the new page.
    m_scrolled = false;
    return true;
}

void CTutorialHtmlFrameDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Positioning waits for the show event, when the view has its size. Showing the window again
    // keeps the reader's position.
    if (!m_scrolled)
        OnDocumentComplete();
}

void CTutorialHtmlFrameDlg::OnDocumentComplete()
{
    m_scrolled = true;
    // The scroll ranges follow the laid-out document: finish its layout first.
    (void)m_browser->document()->documentLayout()->documentSize();
    QScrollBar* across = m_browser->horizontalScrollBar();
    // A scroll bar clamps values to its maximum, so this finds the end: with a maximum of 300 it
    // stops at 300, and half of that, 150, centres the page.
    across->setValue(1000000);
    across->setValue(across->value() / 2);
    QScrollBar* down = m_browser->verticalScrollBar();
    down->setValue(1000000);
    // Clamped as well: a page that can scroll only 10 pixels starts at 10.
    down->setValue(kStartScrollTop);
}

void CTutorialHtmlFrameDlg::OnLinkClicked(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
        (void)m_urls.OpenUrl(url.toString());
        return;
    }
    // A link inside the page itself.
    if (url.isRelative() && url.path().isEmpty() && url.hasFragment()) {
        m_browser->scrollToAnchor(url.fragment());
        return;
    }
    // Other local pages open here, but only pages of the program folder.
    const QUrl target = m_browser->source().resolved(url);
    if (!target.isLocalFile())
        return;
    // The canonical path resolves links and ".." and is empty for a file that does not exist. With
    // the root /opt/app, /opt/app/../x.htm becomes /opt/x.htm and is refused; the added slash also
    // refuses /opt/app2/x.htm.
    const QString file = QFileInfo(target.toLocalFile()).canonicalFilePath();
    const QString root = QFileInfo(m_programFolder).canonicalFilePath();
    if (file.isEmpty() || root.isEmpty() || !file.startsWith(root + QLatin1Char('/')))
        return;
    // Uses the URL rather than the canonical path, so a fragment in the link is kept.
    m_browser->setSource(target, QTextDocument::HtmlResource);
}
