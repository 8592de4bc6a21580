// The system's one lock type (recursive: the holding thread may take it again and must give
// it back as often) and its scoped holder. Each guarded method takes its own object's token
// only, so no code in the base library holds two tokens at once.
#pragma once

#include "CriticalSection.h"

class CSingleThreadToken {
public:
    CSingleThreadToken() = default;
    virtual ~CSingleThreadToken() = default;

    void Lock() { EnterCriticalSection(&m_cs); }
    void Unlock() { LeaveCriticalSection(&m_cs); }
    // Takes the token only when that needs no wait (for the render thread, which must never
    // block); true when taken, to be given back with Unlock.
    bool TryLock() { return TryEnterCriticalSection(&m_cs) != FALSE; }

    // A copy gets a lock of its own: live lock state is never shared or copied.
    CSingleThreadToken(const CSingleThreadToken&) {}
    CSingleThreadToken& operator=(const CSingleThreadToken&) { return *this; }

private:
    CRITICAL_SECTION m_cs;
};

class CSingleThreadLock {
public:
    explicit CSingleThreadLock(CSingleThreadToken* token) : m_token(token) { m_token->Lock(); }
    virtual ~CSingleThreadLock() { m_token->Unlock(); }

    CSingleThreadLock(const CSingleThreadLock&) = delete;
    CSingleThreadLock& operator=(const CSingleThreadLock&) = delete;

private:
    CSingleThreadToken* m_token;
};
