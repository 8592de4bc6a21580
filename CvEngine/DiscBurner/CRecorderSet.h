// The burner's recorders: the machine's drives through libburn, then, when an image folder is
// named, the image drive. The image folder comes from the environment variable
// CV_CD_IMAGE_FOLDER, else from the setting "CD Image Folder"; neither is set by default, so
// only tests, CI and a user who asks for it see the image drive. Both are read at each scan.
//
// Threads: as ICdRecorder.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "ICdRecorder.h"

class CRecorderSet : public ICdRecorder {
public:
    static constexpr const char* kImageFolderVariable = "CV_CD_IMAGE_FOLDER";
    static constexpr const char16_t* kImageFolderSetting = u"CD Image Folder";

    CRecorderSet();
    ~CRecorderSet() override;

    // The image folder (UTF-8) the next scan uses; "" for none.
    static std::string ImageFolder();

    int Scan(std::vector<CDR_RECORDER_DEVICE>* devices) override;
    int Open(size_t index) override;
    int GetInfo(CDR_RECORDER_INFO* info) override;
    CDR_RECORDER_DISC GetDisc() override;
    int SetParameters(const CDR_RECORDER_PARAMS& params) override;
    int Start(const std::vector<CDR_RECORDER_TRACK>& tracks) override;
    CDR_RECORDER_STATUS Poll() override;
    void Cancel() override;
    int Finish() override;
    void Close() override;
    void Shutdown() override;
    DWORD GetPollIntervalMs() const override;

private:
    std::unique_ptr<ICdRecorder> m_drives;
    std::unique_ptr<ICdRecorder> m_image;
    size_t m_driveCount = 0;
    // The recorder of the open device (one of the two), NULL when none; Cancel reads it from
    // another thread while a write runs.
    std::atomic<ICdRecorder*> m_open{nullptr};
};
