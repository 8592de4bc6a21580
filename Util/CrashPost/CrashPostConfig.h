// What the crash-report uploader reads before its dialog opens: the connection settings from
// the engine's settings key (read only: the uploader writes no file), the support address and
// the dump folder. The password is not among them: it comes from the credential store at each Send.
//
// Settings values (engine key "Corvantide Engine Sprint 7"):
//   "Crash Report Server"         string  ""            host name or address; "" = none set up
//   "Crash Report Port"           DWORD   21
//   "Crash Report Username"       string  "corvantide"
//   "Crash Report Allow Plain FTP" DWORD  0             1 = plain FTP with a server without TLS
//   "Crash Report CA File"        string  ""            PEM authorities to trust; "" = the system's
//   "Crash Report Timeout"        DWORD   30            seconds for connecting and each reply
//                                                       (1..600; a stalled transfer: twice that)
//   "Support E-mail"              string  ""            shown in the failure message
#pragma once

#include <string>

#include "CFtpUploader.h"

struct CRASHPOST_CONFIG {
    FTPUPLOAD_SETTINGS upload; // password empty
    std::string supportEmail;
    std::string dumpFolder;    // the crash writer's folder; "" when there is no home folder
};

// Reads the settings (defaults for every missing value, or when the key does not exist) and
// the dump folder. Leaves no settings key open.
CRASHPOST_CONFIG ReadCrashPostConfig();
