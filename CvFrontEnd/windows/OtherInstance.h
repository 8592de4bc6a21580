// Whether another copy of this program runs for this user: a process other than this one whose
// executable (/proc/PID/exe) is this process's executable. Processes of other users cannot be
// read and do not count.
#pragma once

#include <QString>

#include "WinTypes.h"

// procRoot: the proc file system's folder (tests hand in a folder of their own).
BOOL IsAnotherInstanceRunning(const QString& procRoot = QStringLiteral("/proc"));
