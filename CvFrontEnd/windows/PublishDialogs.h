// The podcast publishing wizard's pages as the engine manager's publish command asks for them
// through the dialog seam, and the names of the values they exchange.
//
// Every page takes its starting values and answers its button (1 "Next >" or OK, 41103
// "< Back", 2 Cancel) with the values it edited; a page left with Cancel answers no values.
// The value names are the settings the values are kept under, except kPublishFtpPasswordValue:
// the password is never kept in the settings (the publish command keeps it in the keyring).
//   kDialogPublishChannel: the five channel values.
//   kDialogPublishShow: the two show values.
//   kDialogPublishSettings: the publishing values, the automatic-upload flag (bool), the format
//     id (int) and the four FTP values, which it hands to kDialogPublishFtp when the user
//     configures the account.
//   kDialogPublishFtp: the four FTP values.
#pragma once

#include <functional>

#include "DialogFactory.h"

class IUiPrompts;
class IUnknown;
class IUrlOpener;

inline const QString kDialogPublishChannel = QStringLiteral("PublishChannel");
inline const QString kDialogPublishShow = QStringLiteral("PublishShow");
inline const QString kDialogPublishSettings = QStringLiteral("PublishSettings");
inline const QString kDialogPublishFtp = QStringLiteral("PublishFtp");

// The result of a page left with "< Back".
inline constexpr int kPublishBackButton = 41103;

inline const QString kPublishChannelTitleValue = QStringLiteral("Channel Title");
inline const QString kPublishChannelDescriptionValue = QStringLiteral("Channel Description");
inline const QString kPublishChannelLinkValue = QStringLiteral("Channel Link");
inline const QString kPublishCopyrightValue = QStringLiteral("Channel Copyright");
inline const QString kPublishEmailValue = QStringLiteral("Channel Email");
inline const QString kPublishShowTitleValue = QStringLiteral("Show Title");
inline const QString kPublishShowDescriptionValue = QStringLiteral("Show Description");
inline const QString kPublishStagingFolderValue = QStringLiteral("Publishing Staging Folder");
inline const QString kPublishAudioFileValue = QStringLiteral("Publishing Audio File Name");
inline const QString kPublishFeedFileValue = QStringLiteral("Publishing XML File Name");
inline const QString kPublishPageFileValue = QStringLiteral("Publishing HTML File Name");
inline const QString kPublishWebUrlValue = QStringLiteral("Publishing Web URL");
inline const QString kPublishAutoUploadValue = QStringLiteral("Publishing Automatic Upload");
inline const QString kPublishFormatValue = QStringLiteral("Publishing Format");
inline const QString kPublishFtpServerValue = QStringLiteral("FTP Server");
inline const QString kPublishFtpFolderValue = QStringLiteral("FTP Directory");
inline const QString kPublishFtpUserValue = QStringLiteral("FTP Username");
inline const QString kPublishFtpPasswordValue = QStringLiteral("ftpPassword");

// Registers the four pages. engine answers the engine object when a page opens (null: the FTP
// test does nothing and the format box stays empty). factory, prompts and urls must outlive
// every run of the pages.
void RegisterPublishDialogs(DialogFactory& factory, std::function<IUnknown*()> engine, IUiPrompts& prompts,
                            IUrlOpener& urls);
