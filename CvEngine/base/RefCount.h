// The one increment shared by every intrusively counted base (CCVBase, CUnknownStandAlone,
// CSmartPtrTarget): interlocked, returns the new count.
#pragma once

#include "WinTypes.h"

LONG CvRefCountIncrement(LONG* count);
