// The check the tag readers make before they open a music file by the engine's own path: only a
// regular file is opened (see CRegularFile.h), so that a FIFO or a device named like a music
// file is refused at once instead of blocking the open.
#pragma once

#include "CCVString.h"

// TRUE when path (canonicalised as CCVFile does) names a regular file that can be read.
bool IsReadableMusicFile(const CCVString& path);
