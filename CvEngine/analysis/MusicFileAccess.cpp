/*
 * Canonicalises the path, converts it to the operating system's form, then tests it.
 */
#include "MusicFileAccess.h"

#include "CRegularFile.h"
#include "PathHelpers.h"

bool IsReadableMusicFile(const CCVString& path)
{
    return IsReadableRegularFile(CvPath::ToOsPath(CvPath::Canonicalize(path.View())).c_str());
}
