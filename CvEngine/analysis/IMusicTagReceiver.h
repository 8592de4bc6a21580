// The receiver of the (tag id, text) pairs that the tag readers find. The library item passes
// itself and stores each text in its field of that id (the tag ids are the field ids).
#pragma once

#include "WinTypes.h"

class CCVString;

// A plain table of one operation (no IUnknown part); the readers never keep or release it.
class IMusicTagReceiver {
public:
    // Called on the reader's thread, once per text found, in the order the reader finds them.
    virtual void SetTagText(DWORD tagId, const CCVString& text) = 0;

protected:
    ~IMusicTagReceiver() = default;
};
