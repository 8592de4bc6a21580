/*
 * Exports an input on a thread of its own, into one file or one file per track. Run alternates
 * between writing a block, checking whether a file is complete and looking for a cancel. Whether
 * it finishes, fails or is cancelled, it clears m_open before reporting completion through the
 * callback.
 */
#include "CFileExportOutput.h"

#include <chrono>
#include <thread>

#include "CCVFile.h"
#include "IProgressStatus.h"

CFileExportOutput::~CFileExportOutput()
{
    m_file.reset();
}

HRESULT CFileExportOutput::StartExportThread()
{
    m_callback->Reset();
    // If the thread does not start, Run never gets to clean up, so the file and m_open are reset
    // here.
    if (StartThread(kPriorityBelowNormal) != 0) {
        DiscardFile();
        m_open.store(0);
        return E_FAIL;
    }
    return S_OK;
}

void CFileExportOutput::DiscardFile()
{
    if (m_file) {
        m_file->Discard();
        m_file.reset();
    }
}

ULONGLONG CFileExportOutput::NextBlockBytes(ULONGLONG blockBytes) const
{
    const ULONGLONG limit = m_perTrack ? CurrentTrackEnd() : m_totalLength;
    // With 10000 bytes as the limit, 8192 written and a 4096-byte block, 1808 remain. At or past
    // the limit the answer is 0, as the unsigned subtraction would wrap.
    const ULONGLONG n = limit > m_bytesWritten ? limit - m_bytesWritten : 0;
    return n > blockBytes ? blockBytes : n;
}

void CFileExportOutput::ProgressHook()
{
    m_callback->SetProgress(m_totalLength ? float(double(m_bytesWritten) / double(m_totalLength)) : 0.0f);
}

void CFileExportOutput::EndHook() {}

void CFileExportOutput::Run()
{
    // The thread's own reference: RemoveInput may clear m_input while the export runs.
    IPlayerInput* input = ThreadInput();
    if (!input) {
        DiscardFile();
        m_open.store(0);
        m_callback->SetError(E_FAIL);
        m_callback->SetComplete();
        return;
    }
    input->SetActive(TRUE);
    HRESULT failure = S_OK;
    bool running = true;
    while (running) {
        if (input->IsReady() != S_OK) {
            // The checks below still run after this sleep, so a stalled input can be cancelled.
            std::this_thread::sleep_for(std::chrono::milliseconds(kNotReadySleepMs));
        } else {
            failure = WriteBlock();
            if (FAILED(failure))
                break;
            input->SetOutputLatency(0);
            ProgressHook();
        }
        // Set only in the turn that completes the single file, for the cancel check below.
        CCVString finishedSingle;
        if (m_perTrack) {
            if (m_bytesWritten >= CurrentTrackEnd()) {
                failure = FinishFile();
                if (FAILED(failure))
                    break;
                // A track file that cannot be created ends the export with its error.
                failure = StartNextTrackFile(input);
                if (FAILED(failure))
                    break;
                // S_FALSE is not a failure; it ends the loop normally, with no error reported.
                if (failure == S_FALSE)
                    running = false;
            }
        } else if (m_bytesWritten >= m_totalLength) {
            failure = FinishFile();
            if (FAILED(failure))
                break;
            finishedSingle = SingleFilePath();
            EndHook();
            running = false;
        }
        // A cancel leaves failure at a success code, so only completion is reported. Track files
        // finished earlier are kept.
        if (m_callback->IsCancelRequested() == S_OK) {
            running = false;
            DiscardFile();
            // A cancel seen in the turn that finished the single file takes that file too.
            if (finishedSingle.GetLength() > 0)
                CCVFile::Delete(finishedSingle);
        }
    }
    if (FAILED(failure)) {
        DiscardFile();
        m_callback->SetError(failure);
    }
    m_open.store(0);
    input->SetActive(FALSE);
    m_callback->SetComplete();
}
