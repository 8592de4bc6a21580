// The engine's clipboard: byte blocks kept per format, formats registered by name. The
// in-process store here is what the engine sees; the front end mirrors it to the desktop
// clipboard (a registered name becomes the MIME type there), so the engine never links a GUI
// library. Thread-safe: every call takes one process-wide lock.
#pragma once

#include <cstddef>
#include <vector>

#include "WinTypes.h"

class CClipboard {
public:
    // Ids of registered formats start here (the range the desktop reserves for named formats).
    static constexpr UINT kFirstRegisteredFormat = 0xC000;

    // The id of the format with this name, registering it on first use; the same name always
    // gives the same id for the life of the process. Names compare exactly. 0 for NULL or an
    // empty name, or when no id is left.
    static UINT RegisterFormat(const WCHAR* name);
    // Replaces the data of one format; the other formats keep theirs (call Empty first to
    // offer only this one). FALSE for format 0, an unregistered format or when the copy
    // cannot be allocated (the old data then stays).
    static BOOL SetData(UINT format, const void* data, size_t size);
    // Copies the data of the format into out. FALSE (out emptied) when the format holds none
    // or the copy cannot be allocated.
    static BOOL GetData(UINT format, std::vector<BYTE>& out);
    static BOOL IsFormatAvailable(UINT format);
    // Drops the data of every format (the registered names stay).
    static void Empty();
};
