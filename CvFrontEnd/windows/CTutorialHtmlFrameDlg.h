// "Corvantide Tutorials": a page of the program folder shown in a browser without scripts.
// Links to other local pages stay in the window; web addresses go to the desktop's browser
// through the URL opener; anything else is ignored.
#pragma once

#include <QDialog>
#include <QString>

#include "WinTypes.h"

class IUrlOpener;
class QTextBrowser;
class QUrl;

class CTutorialHtmlFrameDlg final : public QDialog {
    Q_OBJECT
public:
    // Where the page starts vertically once loaded, in pixels from the top.
    static constexpr int kStartScrollTop = 16;

    CTutorialHtmlFrameDlg(const QString& programFolder, IUrlOpener& urls, QWidget* parent = nullptr);

    // Set by the opener before the dialog runs.
    QString m_pageName;
    // The page's "ShowWindow" box. Pages shown here hold no form controls, so it keeps its
    // value (0) unless a page ever provides one; the opener does not use it.
    BOOL m_showWindow = FALSE;

    QTextBrowser* Browser() const { return m_browser; }
    // Loads the program folder's page; false when it is missing (the window is then empty).
    bool LoadPage();
    // Centres the page horizontally and puts its top kStartScrollTop pixels above the view.
    void OnDocumentComplete();
    void OnLinkClicked(const QUrl& url);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QString m_programFolder;
    IUrlOpener& m_urls;
    QTextBrowser* m_browser;
    bool m_scrolled = false;
};
