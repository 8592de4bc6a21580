// The recorder seam of the CD-R burner: what the burner engine needs of a CD writer, so that
// real drives (libburn), the image drive and the tests' scripted recorder stand behind one
// interface.
//
// Calling order: Scan, Open one device, then any of GetInfo / GetDisc, and for a write
// SetParameters, Start, Poll until it no longer answers Writing, and after Done, Finish.
// Close gives the device up (a new Scan or Open closes the open one first); Shutdown also
// forgets the scan.
//
// Results: every step answers 0 on success or a non-zero error code, which the engine keeps
// for GetLastError (libburn's own message codes, or the kCdrErr* codes below).
//
// Threads: one thread at a time, except Cancel, which another thread may call while a write
// runs (between Start and the end of Poll's Writing answers).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "WinTypes.h"

// Error codes of our own (libburn's codes are 0x0002xxxx).
constexpr int kCdrErrNoDevice = 0x00CD0001;       // the scan found no device at all
constexpr int kCdrErrLibraryStart = 0x00CD0002;   // libburn could not be started
constexpr int kCdrErrNoAudioMode = 0x00CD0003;    // the drive offers neither SAO nor TAO audio
constexpr int kCdrErrNotOpen = 0x00CD0004;        // no device is open
constexpr int kCdrErrCancelled = 0x00CD0005;      // the write was cancelled
constexpr int kCdrErrImageFolder = 0x00CD0010;    // the image folder is missing or not writable
constexpr int kCdrErrImageRead = 0x00CD0011;      // a track file could not be read whole
constexpr int kCdrErrImageWrite = 0x00CD0012;     // the image could not be written
constexpr int kCdrErrImageClose = 0x00CD0013;     // the image could not be completed
constexpr int kCdrErrImageFull = 0x00CD0014;      // the tracks do not fit the disc
constexpr int kCdrErrLibburn = 0x00CD0020;        // libburn failed without a message

// Bytes of one CD-DA sector (588 stereo frames of 16-bit PCM) and sectors per second.
constexpr uint32_t kCdSectorBytes = 2352;
constexpr uint32_t kCdSectorsPerSecond = 75;
// One times CD speed in libburn's units (1000 bytes per second).
constexpr double kCdSpeedOneTimesKBps = 176.4;

// A device a scan found.
struct CDR_RECORDER_DEVICE {
    std::string name;         // vendor, a blank, product
    bool writesAudio = false; // a CD writer that can write audio
};

// One write speed: in times CD speed and in the drive's own units (kB/s).
struct CDR_RECORDER_SPEED {
    int times = 0;
    int kBps = 0;
};

// What an open device can do.
struct CDR_RECORDER_INFO {
    std::vector<CDR_RECORDER_SPEED> speeds; // the drive's order, no zero entries
    bool canSimulate = false;
    bool canSao = false; // session at once: audio without gaps, CD-Text in the lead-in
    bool canTao = false; // track at once: audio, no CD-Text
};

enum class CdrDiscState {
    DriveFailed, // the drive did not answer
    NoDisc,      // no disc, or the tray is not ready
    InfoFailed,  // a disc is there but could not be read
    Blank,       // a blank disc: freeSectors is valid
    NotWritable, // a written or unsuitable disc
};

struct CDR_RECORDER_DISC {
    CdrDiscState state = CdrDiscState::DriveFailed;
    uint32_t freeSectors = 0;
};

enum class CdrWriteMode { Sao, Tao };

struct CDR_RECORDER_PARAMS {
    CdrWriteMode mode = CdrWriteMode::Sao;
    int speedKBps = 0;                 // 0: the drive's highest
    bool simulate = false;             // a test write: nothing is recorded
    std::vector<BYTE> cdTextPacks;     // 18-byte packs for the lead-in (SAO only); may be empty
};

// A track to write: its file holds exactly `bytes` of 16-bit stereo PCM at 44100 Hz; the last
// sector is padded with silence. Texts are ISO-8859-1, already fitted to the CD-Text packs.
struct CDR_RECORDER_TRACK {
    std::string path; // UTF-8
    uint32_t bytes = 0;
    std::string title;
    std::string performer;
};

enum class CdrWriteState { Writing, Done, Failed };

struct CDR_RECORDER_STATUS {
    CdrWriteState state = CdrWriteState::Failed;
    int percent = -1; // 0..100 of the data written; -1 when the drive tells nothing new
    int error = 0;    // with Failed
};

class ICdRecorder {
public:
    virtual ~ICdRecorder() = default;

    // Lists the devices (all of them; writesAudio tells the ones that qualify).
    virtual int Scan(std::vector<CDR_RECORDER_DEVICE>* devices) = 0;
    // Opens device `index` of the last scan.
    virtual int Open(size_t index) = 0;
    virtual int GetInfo(CDR_RECORDER_INFO* info) = 0;
    // The disc in the open device (DriveFailed without one); never fails otherwise.
    virtual CDR_RECORDER_DISC GetDisc() = 0;
    virtual int SetParameters(const CDR_RECORDER_PARAMS& params) = 0;
    // Starts writing the tracks as one session; the write then runs until Poll ends it.
    virtual int Start(const std::vector<CDR_RECORDER_TRACK>& tracks) = 0;
    // Where the write stands. A recorder that does the work itself advances it here.
    virtual CDR_RECORDER_STATUS Poll() = 0;
    // Asks the running write to stop; Poll then answers Failed. Any thread; may repeat.
    virtual void Cancel() = 0;
    // Completes a write that Poll answered Done with (closing what it wrote).
    virtual int Finish() = 0;
    // Gives the open device up; nothing when none is open.
    virtual void Close() = 0;
    // Closes and forgets the last scan (a new Scan is needed before Open); runs before libburn
    // is given up.
    virtual void Shutdown() = 0;
    // How long the engine waits between two polls (0: poll again at once, the recorder
    // working inside Poll).
    virtual DWORD GetPollIntervalMs() const = 0;
};
