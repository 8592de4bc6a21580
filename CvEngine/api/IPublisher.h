// The outside publishing module's object (Publish.so in the program folder, made by the
// component loader with CLSID_Publisher): podcast uploads and the test of the FTP settings.
// The order of the operations is the module's layout.
#pragma once

#include "CCVString.h"
#include "IProgressStatus.h"
#include "Unknown.h"

class IIdBstrList;

// {16E785F8-6450-4460-A83A-243955D22786}
constexpr CLSID CLSID_Publisher = {0x16E785F8, 0x6450, 0x4460, {0xA8, 0x3A, 0x24, 0x3B, 0x95, 0x5D, 0x27, 0x86}};
// {FF2FB39F-85E7-4A09-8E23-210EF6884EE7}
constexpr IID IID_IPublisher = {0xFF2FB39F, 0x85E7, 0x4A09, {0x8E, 0x23, 0x21, 0x0E, 0xF6, 0x88, 0x4E, 0xE7}};

// The ids of the publishing settings list (the podcast wizard's values, in id order).
enum PUBLISH_SETTING : LONG {
    PUBLISH_CHANNEL_TITLE = 1,
    PUBLISH_CHANNEL_DESCRIPTION = 2,
    PUBLISH_CHANNEL_LINK = 3,
    PUBLISH_COPYRIGHT = 4,
    PUBLISH_EMAIL = 5,
    PUBLISH_SHOW_TITLE = 6,
    PUBLISH_SHOW_DESCRIPTION = 7,
    PUBLISH_STAGING_FOLDER = 8,
    PUBLISH_AUDIO_FILE_NAME = 9,
    PUBLISH_FEED_FILE_NAME = 10,
    PUBLISH_PAGE_FILE_NAME = 11,
    PUBLISH_WEB_URL = 12,
    // Only with automatic upload:
    PUBLISH_FTP_SERVER = 13,
    PUBLISH_FTP_FOLDER = 14,
    PUBLISH_FTP_USER = 15,
    PUBLISH_FTP_PASSWORD = 16,
    // Added by the publisher: the address of the show's web page.
    PUBLISH_PAGE_URL = 4096,
};

class IPublisher : public IUnknown {
public:
    // Publishes the show that an export is rendering into path: once the export's progress
    // (render) completes, uploads the file, the podcast feed (the feed on the server, read and
    // updated with the new show first) and the show's web page. settings is the publishing
    // list; it is read during the call only, and the page's address is added to it under
    // PUBLISH_PAGE_URL. Without the FTP entries nothing is uploaded and the publish is
    // complete when the render is. The work runs on a thread of the publisher; GetProgress
    // gives its progress object. S_OK when it started; E_POINTER; E_INVALIDARG (a setting
    // that cannot name what it must, nothing started); E_FAIL when called twice.
    virtual HRESULT PublishFile(const CCVString& path, IIdBstrList* settings, const CCVString& programFolder,
                                IProgressStatus* render) = 0;
    // The progress of the publish started by PublishFile, with a reference for the caller: the
    // render's share first, then the uploads'; complete only when everything is on the
    // server, failed with the first failing step's error, and a cancel request stops the
    // render or the upload under way. E_FAIL before PublishFile; E_POINTER.
    virtual HRESULT GetProgress(IProgressStatus** progress) = 0;
    // Connects to the server with the user and password and lists the folder; *result (may
    // be NULL) receives the server's last reply code (0 when none came). S_OK, or the failure
    // of the step that failed.
    virtual HRESULT TestFtpConnection(const CCVString& server, const CCVString& folder, const CCVString& user,
                                      const CCVString& password, ULONG* result) = 0;

protected:
    ~IPublisher() = default;
};
