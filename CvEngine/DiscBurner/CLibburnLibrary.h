// libburn for the whole process: started by the first user, finished after the last one, so
// that one burner object giving libburn up never pulls it from under another (libburn keeps
// its drives and messages in process-wide state).
//
// Threads: every function may be called from any thread.
#pragma once

class CLibburnLibrary {
public:
    // One more user; the first starts libburn (its messages are queued, never printed).
    // 0, or kCdrErrLibraryStart (and no user counted) when libburn cannot start.
    static int Acquire();
    // One user fewer; the last one finishes libburn. A release without a user does nothing.
    static void Release();
    static int GetUsers();
    static bool IsStarted();

    // Empties libburn's message queue and returns the code of its most severe failure message
    // (the first of equal severity), or `fallback` when it held none.
    static int TakeErrorCode(int fallback);
};

// Holds one user for a scope.
class CLibburnUse {
public:
    CLibburnUse() : m_result(CLibburnLibrary::Acquire()) {}
    ~CLibburnUse()
    {
        if (m_result == 0)
            CLibburnLibrary::Release();
    }
    // 0 when libburn is running for this scope.
    int GetResult() const { return m_result; }

    CLibburnUse(const CLibburnUse&) = delete;
    CLibburnUse& operator=(const CLibburnUse&) = delete;

private:
    int m_result;
};
