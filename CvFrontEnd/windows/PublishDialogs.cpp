/*
 * Registers four factories that each run one wizard page modally and translate between the
 * caller's named values and the page's members. A run goes one way through each lambda: build the
 * page, copy the starting values in, call DoModal, then copy the members out if the button counts
 * as an answer. The lambdas keep references to the shared services, while the engine is asked for
 * afresh on each opening of a page that needs it. No page state survives a run, so the caller has
 * to carry the values from page to page.
 */
#include "PublishDialogs.h"

#include "CPublishChannelDlg.h"
#include "CPublishFtpDlg.h"
#include "CPublishPublishingDlg.h"
#include "CPublishShowDlg.h"
#include "EngineQuery.h"

using frontend::Query;

namespace {

// A name absent from the map gives an empty string, so a caller may leave out values it does not
// have yet.
QString Text(const QVariantMap& values, const QString& name)
{
    return values.value(name).toString();
}

} // namespace

void RegisterPublishDialogs(DialogFactory& factory, std::function<IUnknown*()> engine, IUiPrompts& prompts,
                            IUrlOpener& urls)
{
    // The lambda runs long after this function has returned, so it may capture only what outlives
    // the registration, here urls by reference.
    factory.Register(kDialogPublishChannel, [&urls](QWidget* parent, const QVariantMap& values) {
        CPublishChannelDlg page(urls, parent);
        page.m_channelTitle = Text(values, kPublishChannelTitleValue);
        page.m_channelDescription = Text(values, kPublishChannelDescriptionValue);
        page.m_channelLink = Text(values, kPublishChannelLinkValue);
        page.m_copyright = Text(values, kPublishCopyrightValue);
        page.m_email = Text(values, kPublishEmailValue);
        DialogResult result;
        result.button = page.DoModal();
        // This page hands values back for button 1 alone; the show and settings pages do so for
        // Back as well.
        if (result.button == 1) {
            result.values.insert(kPublishChannelTitleValue, page.m_channelTitle);
            result.values.insert(kPublishChannelDescriptionValue, page.m_channelDescription);
            result.values.insert(kPublishChannelLinkValue, page.m_channelLink);
            result.values.insert(kPublishCopyrightValue, page.m_copyright);
            result.values.insert(kPublishEmailValue, page.m_email);
        }
        return result;
    });
    factory.Register(kDialogPublishShow, [&urls](QWidget* parent, const QVariantMap& values) {
        CPublishShowDlg page(urls, parent);
        page.m_showTitle = Text(values, kPublishShowTitleValue);
        page.m_showDescription = Text(values, kPublishShowDescriptionValue);
        DialogResult result;
        result.button = page.DoModal();
        // Back counts as an answer here, so text entered before stepping back reaches the caller,
        // which can pass it in when the page opens again.
        if (result.button == 1 || result.button == kPublishBackButton) {
            result.values.insert(kPublishShowTitleValue, page.m_showTitle);
            result.values.insert(kPublishShowDescriptionValue, page.m_showDescription);
        }
        return result;
    });
    factory.Register(kDialogPublishSettings, [&factory, engine, &urls](QWidget* parent, const QVariantMap& values) {
        // engine is captured by value because the parameter dies with this function. It is tested
        // before the call since calling an empty std::function throws.
        CPublishPublishingDlg page(engine ? engine() : nullptr, factory, urls, parent);
        page.m_webUrl = Text(values, kPublishWebUrlValue);
        page.m_stagingFolder = Text(values, kPublishStagingFolderValue);
        page.m_audioFileName = Text(values, kPublishAudioFileValue);
        page.m_feedFileName = Text(values, kPublishFeedFileValue);
        page.m_pageFileName = Text(values, kPublishPageFileValue);
        // A missing flag reads as FALSE, and a missing format below reads as id 0.
        page.m_autoUpload = values.value(kPublishAutoUploadValue).toBool() ? TRUE : FALSE;
        page.m_formatId = values.value(kPublishFormatValue).toInt();
        page.m_ftpServer = Text(values, kPublishFtpServerValue);
        page.m_ftpFolder = Text(values, kPublishFtpFolderValue);
        page.m_ftpUser = Text(values, kPublishFtpUserValue);
        page.m_ftpPassword = Text(values, kPublishFtpPasswordValue);
        DialogResult result;
        result.button = page.DoModal();
        if (result.button == 1 || result.button == kPublishBackButton) {
            result.values.insert(kPublishWebUrlValue, page.m_webUrl);
            result.values.insert(kPublishStagingFolderValue, page.m_stagingFolder);
            result.values.insert(kPublishAudioFileValue, page.m_audioFileName);
            result.values.insert(kPublishFeedFileValue, page.m_feedFileName);
            result.values.insert(kPublishPageFileValue, page.m_pageFileName);
            // The comparison stores a real bool in the variant, matching the toBool() that reads
            // it when the page is opened again.
            result.values.insert(kPublishAutoUploadValue, page.m_autoUpload != FALSE);
            result.values.insert(kPublishFormatValue, page.m_formatId);
            result.values.insert(kPublishFtpServerValue, page.m_ftpServer);
            result.values.insert(kPublishFtpFolderValue, page.m_ftpFolder);
            result.values.insert(kPublishFtpUserValue, page.m_ftpUser);
            result.values.insert(kPublishFtpPasswordValue, page.m_ftpPassword);
        }
        return result;
    });
    factory.Register(kDialogPublishFtp, [engine, &prompts, &urls](QWidget* parent, const QVariantMap& values) {
        // cv is declared before page and so destroyed after it, which keeps the interface held for
        // as long as the page has the raw pointer.
        CSmartPtr<ICvEngine> cv = Query<ICvEngine>(engine ? engine() : nullptr, IID_ICvEngine);
        CPublishFtpDlg page(cv.Get(), prompts, urls, parent);
        page.m_server = Text(values, kPublishFtpServerValue);
        page.m_folder = Text(values, kPublishFtpFolderValue);
        page.m_user = Text(values, kPublishFtpUserValue);
        page.m_password = Text(values, kPublishFtpPasswordValue);
        DialogResult result;
        result.button = page.DoModal();
        // A new account field has to be added both here and to the copy-in above, and to the
        // settings page, which exchanges the same four names.
        if (result.button == 1) {
            result.values.insert(kPublishFtpServerValue, page.m_server);
            result.values.insert(kPublishFtpFolderValue, page.m_folder);
            result.values.insert(kPublishFtpUserValue, page.m_user);
            result.values.insert(kPublishFtpPasswordValue, page.m_password);
        }
        return result;
    });
}
