// Navigation of a RIFF container by child ordinal, for reading, and building one by appending
// chunks and lists, for writing. A plain table of operations (no IUnknown part) handed out by
// its owner. Single-threaded: one thread uses an object at a time.
//
// Ordinals count the children of the current entry (its entries one level deeper) in file
// order, from 0. Every call returns FALSE on a closed object, in the wrong mode and for a
// child ordinal that does not exist; only the framework's archive exceptions, raised while
// chunk data is read or written, reach the caller.
#pragma once

#include "IArchive.h"
#include "WinTypes.h"

class IRiffStream {
public:
    // The chunk id (or, for a list, its list type) of child n.
    virtual BOOL GetChildId(int n, DWORD* id) = 0;
    // Reading: ends the open chunk and opens child n for reading. *archive receives an archive
    // owned by this object, valid until its next chunk operation; *size (when not NULL) the
    // child's size (for a list child its data begins with the list type, which the size counts).
    virtual BOOL OpenChunk(int n, IArchive** archive, DWORD* size) = 0;
    // Makes child n the current entry (to enter a list).
    virtual BOOL Descend(int n) = 0;
    // Writing: ends the open chunk and starts a chunk in the current list. *archive receives a
    // store-mode archive owned by this object, valid until its next chunk operation.
    virtual BOOL CreateChunk(DWORD id, IArchive** archive) = 0;
    // Writing: starts a list (the form when there is no current list) and makes it current.
    virtual BOOL CreateList(DWORD listType) = 0;
    // Ends the open chunk and makes the parent of the current list current. Writing: patches
    // the list's header first; ascending from the form succeeds once, leaving no current entry.
    virtual BOOL Ascend() = 0;
    // Ends the open chunk (writing: flushes it, pads it to even length and patches its size).
    virtual void CloseChunk() = 0;
    virtual ~IRiffStream() = default;
};
