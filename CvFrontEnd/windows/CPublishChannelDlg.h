// "Channel Settings", the first page of the podcast publishing wizard: the channel's title,
// description, link, copyright and e-mail address. The fields are exchanged with the edits when
// the page opens (OnInitDialog) and when it is left with "Next >"; Cancel leaves them as they were.
// Results: 1 "Next >", 2 Cancel.
//
// Threads: the UI thread only.
#pragma once

#include <QDialog>
#include <QString>

class IUrlOpener;
class QLineEdit;
class QPlainTextEdit;

class CPublishChannelDlg final : public QDialog {
    Q_OBJECT
public:
    enum : int { kIdTemplate = 437, kIdTitle = 1143, kIdDescription = 1144, kIdLink = 1145, kIdCopyright = 1146,
                 kIdEmail = 1147 };

    // urls opens the page's help; it must outlive the page.
    explicit CPublishChannelDlg(IUrlOpener& urls, QWidget* parent = nullptr);

    // OnInitDialog, then the page modally; its result.
    int DoModal();
    // Cancel, Escape and the close box end the page with 2.
    void reject() override;
    // Puts the fields into the edits.
    void OnInitDialog();

    QString m_channelTitle;
    QString m_channelDescription;
    QString m_channelLink;
    QString m_copyright;
    QString m_email;

private:
    void OnNext();

    IUrlOpener& m_urls;
    QLineEdit* m_titleEdit;
    QPlainTextEdit* m_descriptionEdit;
    QLineEdit* m_linkEdit;
    QLineEdit* m_copyrightEdit;
    QLineEdit* m_emailEdit;
};
