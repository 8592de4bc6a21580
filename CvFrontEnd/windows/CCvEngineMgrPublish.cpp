// The engine manager's podcast publishing command: the wizard's pages (through the dialog seam),
// the publishing run over the engine's export path, and the settings and FTP password kept
// between runs.
//
// The wizard's values live in one QVariantMap named by their settings (PublishDialogs.h). They
// are read from the settings before the wizard and written back only when the wizard was
// completed, after the run, whatever its outcome. The FTP password never goes into the settings:
// it is looked up in the keyring by server and user before the wizard and kept there after it.
// Without a keyring it is not kept; the user is told once per program run and types it again
// the next time.
#include "CCvEngineMgr.h"

#include <QVariant>

#include "CCVFile.h"
#include "CCvFrontEndApp.h"
#include "CItemIdList.h"
#include "DialogFactory.h"
#include "EngineQuery.h"
#include "IMixManager.h"
#include "IPlayer.h"
#include "IProgressStatus.h"
#include "IPublisher.h"
#include "KeyringSecretStore.h"
#include "PlayerTypes.h"
#include "PublishDialogs.h"
#include "SettingsStore.h"
#include "StringTable.h"
#include "seams/UiPrompts.h"
#include "seams/UrlOpener.h"

using frontend::Query;
using frontend::ToCv;
using frontend::ToQString;

namespace {

// The export type of a podcast (MP3) and the bit rate assumed for a format the player does not list.
constexpr int kPublishExportType = 3;
constexpr ULONG kDefaultPublishBitRate = 0x20000;
constexpr DWORD kDefaultPublishFormat = 8;

struct TextSetting {
    const QString& name;
    const WCHAR* defaultText;
};

// Every text value of the wizard that is kept in the settings. The FTP password is not here.
const TextSetting kTextSettings[] = {
    {kPublishChannelTitleValue, u""},      {kPublishChannelDescriptionValue, u""},
    {kPublishChannelLinkValue, u""},       {kPublishCopyrightValue, u""},
    {kPublishEmailValue, u""},             {kPublishShowTitleValue, u""},
    {kPublishShowDescriptionValue, u""},   {kPublishStagingFolderValue, u""},
    {kPublishAudioFileValue, u"show.mp3"}, {kPublishFeedFileValue, u"feed.xml"},
    {kPublishPageFileValue, u"show.html"}, {kPublishWebUrlValue, u""},
    {kPublishFtpServerValue, u""},         {kPublishFtpFolderValue, u""},
    {kPublishFtpUserValue, u""},
};

const WCHAR* W(const QString& text)
{
    return reinterpret_cast<const WCHAR*>(text.utf16());
}

QString Text(const QVariantMap& values, const QString& name)
{
    return values.value(name).toString();
}

QVariantMap ReadPublishSettings()
{
    QVariantMap values;
    for (const TextSetting& setting : kTextSettings)
        values.insert(setting.name, ToQString(ReadSettingString(W(setting.name), setting.defaultText)));
    if (Text(values, kPublishStagingFolderValue).isEmpty())
        values.insert(kPublishStagingFolderValue, GetMyDocumentsFolder());
    values.insert(kPublishAutoUploadValue, ReadSettingBool(W(kPublishAutoUploadValue), false) != FALSE);
    values.insert(kPublishFormatValue, int(ReadSettingDword(W(kPublishFormatValue), kDefaultPublishFormat)));
    return values;
}

void WritePublishSettings(const QVariantMap& values)
{
    for (const TextSetting& setting : kTextSettings)
        (void)WriteSettingString(W(setting.name), W(Text(values, setting.name)));
    (void)WriteSettingBool(W(kPublishAutoUploadValue), values.value(kPublishAutoUploadValue).toBool());
    (void)WriteSettingDword(W(kPublishFormatValue), DWORD(values.value(kPublishFormatValue).toInt()));
}

// The list the publishing run hands to the upload module, in id order; the FTP account only
// with automatic upload.
void BuildPublishList(const QVariantMap& values, CIdBstrList& list)
{
    const std::pair<LONG, const QString&> always[] = {
        {PUBLISH_CHANNEL_TITLE, kPublishChannelTitleValue},
        {PUBLISH_CHANNEL_DESCRIPTION, kPublishChannelDescriptionValue},
        {PUBLISH_CHANNEL_LINK, kPublishChannelLinkValue},
        {PUBLISH_COPYRIGHT, kPublishCopyrightValue},
        {PUBLISH_EMAIL, kPublishEmailValue},
        {PUBLISH_SHOW_TITLE, kPublishShowTitleValue},
        {PUBLISH_SHOW_DESCRIPTION, kPublishShowDescriptionValue},
        {PUBLISH_STAGING_FOLDER, kPublishStagingFolderValue},
        {PUBLISH_AUDIO_FILE_NAME, kPublishAudioFileValue},
        {PUBLISH_FEED_FILE_NAME, kPublishFeedFileValue},
        {PUBLISH_PAGE_FILE_NAME, kPublishPageFileValue},
        {PUBLISH_WEB_URL, kPublishWebUrlValue},
    };
    for (const auto& [id, name] : always)
        (void)list.Add(id, ToCv(Text(values, name)));
    if (!values.value(kPublishAutoUploadValue).toBool())
        return;
    const std::pair<LONG, const QString&> upload[] = {
        {PUBLISH_FTP_SERVER, kPublishFtpServerValue},
        {PUBLISH_FTP_FOLDER, kPublishFtpFolderValue},
        {PUBLISH_FTP_USER, kPublishFtpUserValue},
        {PUBLISH_FTP_PASSWORD, kPublishFtpPasswordValue},
    };
    for (const auto& [id, name] : upload)
        (void)list.Add(id, ToCv(Text(values, name)));
}

} // namespace

ISecretStoreUi& CCvEngineMgr::Secrets()
{
    if (m_secretOverride)
        return *m_secretOverride;
    if (!m_keyring)
        m_keyring = std::make_shared<KeyringSecretStore>();
    return *m_keyring;
}

void CCvEngineMgr::KeepFtpPassword(const QString& server, const QString& user, const QString& password)
{
    if (server.isEmpty())
        return;
    // An emptied password field forgets the one kept before.
    const HRESULT hr = password.isEmpty() ? Secrets().Clear(server, user) : Secrets().Store(server, user, password);
    if (SUCCEEDED(hr) || password.isEmpty() || m_keyringFailureTold)
        return;
    m_keyringFailureTold = true;
    (void)m_prompts.MessageBox(m_promptParent,
                               QStringLiteral("Corvantide could not keep your FTP password in the desktop keyring "
                                              "(error code: %1). The password was not saved; you will be asked for "
                                              "it again the next time you publish.")
                                   .arg(quint32(hr), 0, 16),
                               FrontEndString(IDS_APP_NAME), PromptButtons::Ok, PromptIcon::Warning);
}

void CCvEngineMgr::PublishPodcast()
{
    if (!ConfirmExportWhileProfiling())
        return;
    if (!QueryMix())
        return;

    QVariantMap values = ReadPublishSettings();
    const QString server = Text(values, kPublishFtpServerValue);
    QString password;
    if (!server.isEmpty() && Secrets().Lookup(server, Text(values, kPublishFtpUserValue), &password) != S_OK)
        password.clear();
    values.insert(kPublishFtpPasswordValue, password);

    // Channel, then show and publishing pages until the last is completed; Back returns one
    // page, Cancel anywhere ends the command with nothing written.
    const QString pages[] = {kDialogPublishChannel, kDialogPublishShow, kDialogPublishSettings};
    int page = 0;
    while (page < 3) {
        const DialogResult result = m_dialogs.Run(pages[page], m_promptParent, values);
        const bool back = result.button == kPublishBackButton && page > 0;
        if (result.button != 1 && !back)
            return;
        for (auto it = result.values.cbegin(); it != result.values.cend(); ++it)
            values.insert(it.key(), it.value());
        page += back ? -1 : 1;
    }

    CIdBstrList list;
    BuildPublishList(values, list);
    CCVString path = ToCv(Text(values, kPublishStagingFolderValue));
    (void)CCVFile::AppendPath(path, ToCv(Text(values, kPublishAudioFileValue)));
    (void)RunPublish(values.value(kPublishFormatValue).toInt(), ToQString(path), &list,
                     Text(values, kPublishShowTitleValue), Text(values, kPublishChannelTitleValue),
                     Text(values, kPublishShowDescriptionValue));

    WritePublishSettings(values);
    KeepFtpPassword(Text(values, kPublishFtpServerValue), Text(values, kPublishFtpUserValue),
                    Text(values, kPublishFtpPasswordValue));
}

HRESULT CCvEngineMgr::RunPublish(int format, const QString& path, IIdBstrList* publishSettings,
                                 const QString& showTitle, const QString& channelTitle,
                                 const QString& showDescription)
{
    CSmartPtr<IMixManager> mix = QueryMix();
    if (!mix)
        return E_FAIL;
    const QString caption = FrontEndString(IDS_APP_NAME);

    ULONG bitRate = kDefaultPublishBitRate;
    if (CSmartPtr<IPlayer> player = Query<IPlayer>(m_engine.Get(), IID_IPlayer); player.Get()) {
        for (int i = 0;; ++i) {
            int formatId = 0;
            int rate = 0;
            CCVString name;
            if (FAILED(player->GetExportFormat(kPublishExportType, i, &formatId, &name, &rate)))
                break;
            if (formatId == format) {
                bitRate = ULONG(rate);
                break;
            }
        }
    }
    LONGLONG length = 0;
    if (FAILED(mix->GetMixLength(&length)))
        length = 0;
    if (IsDiskSpaceLow(W(path), INT64(EstimatedExportSize(length, bitRate)))) {
        (void)m_prompts.MessageBox(m_promptParent, FrontEndString(IDS_EXPORT_DISK_SPACE_LOW), caption,
                                   PromptButtons::Ok, PromptIcon::Warning);
        return S_OK;
    }

    PLAYER_EXPORTSETTINGS settings;
    InitExportSettings(settings);
    settings.typeId = kPublishExportType;
    settings.formatId = format;
    settings.title = ToCv(showTitle);
    settings.artist = ToCv(channelTitle);
    settings.album = ToCv(showDescription);
    settings.publish = 1;
    settings.publishArg = publishSettings;
    IProgressStatus* raw = nullptr;
    const HRESULT started = mix->ExportMix(ToCv(path), &settings, &raw);
    CSmartPtr<IProgressStatus> progress(raw);
    if (FAILED(started) || !progress.Get()) {
        // A start that failed is reported like a failed run rather than passed over in silence.
        (void)m_prompts.MessageBox(m_promptParent, FrontEndString(IDS_EXPORT_FAILED), caption, PromptButtons::Ok,
                                   PromptIcon::Warning);
        (void)mix->EndExport();
        return S_OK;
    }

    QVariantMap values;
    values.insert(QStringLiteral("title"), FrontEndString(IDS_PUBLISH_PROGRESS_TITLE));
    values.insert(QStringLiteral("progress"), QVariant::fromValue(static_cast<void*>(progress.Get())));
    (void)m_dialogs.Run(QStringLiteral("Progress"), m_promptParent, values);

    if (progress->IsCancelRequested() != S_OK) {
        if (progress->GetCompletion() != S_OK) {
            HRESULT error = S_OK;
            if (FAILED(progress->GetError(&error)))
                (void)m_prompts.MessageBox(m_promptParent, FrontEndString(IDS_EXPORT_FAILED), caption,
                                           PromptButtons::Ok, PromptIcon::Warning);
            else
                (void)m_prompts.MessageBox(m_promptParent, FrontEndFormat(IDS_PUBLISH_FAILED, unsigned(error)),
                                           caption, PromptButtons::Ok, PromptIcon::Warning);
        } else if (m_prompts.MessageBox(m_promptParent, FrontEndString(IDS_PUBLISH_DONE_VISIT), caption,
                                        PromptButtons::YesNo, PromptIcon::Information) == PromptAnswer::Yes) {
            // Only an http(s) address the upload module reported is opened; without one, nothing.
            for (LONG i = 0; publishSettings; ++i) {
                LONG id = 0;
                CCVString text;
                if (publishSettings->GetAt(i, &id, &text) != S_OK)
                    break;
                if (id == PUBLISH_PAGE_URL) {
                    (void)m_urls.OpenUrl(ToQString(text));
                    break;
                }
            }
        }
    }
    (void)mix->EndExport();
    return S_OK;
}
