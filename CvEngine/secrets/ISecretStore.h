// Passwords of the user's servers (the podcast upload's FTP account, the crash-report upload)
// kept by the desktop's secret service instead of the settings file: one secret per server
// and user name. Nothing here ever writes a secret anywhere else; without a secret service the
// secret is not kept and the caller is told (kHrNoSecretService), so that it can ask the user
// again next time.
//
// Threads: one call at a time per object; calls block until the service answers.
#pragma once

#include "CCVString.h"
#include "WinTypes.h"

class ISecretStore {
public:
    // No secret service could be reached (no session bus, no service on it): nothing was
    // stored, looked up or removed.
    static constexpr HRESULT kHrNoSecretService = static_cast<HRESULT>(0x80040B01u);
    // The service refused or failed the request (a locked keyring, a dismissed prompt).
    static constexpr HRESULT kHrSecretServiceFailed = static_cast<HRESULT>(0x80040B02u);

    virtual ~ISecretStore() = default;

    // Keeps secret for (server, user), replacing one kept before. S_OK; E_INVALIDARG for an
    // empty server; kHrNoSecretService; kHrSecretServiceFailed.
    virtual HRESULT Store(const CCVString& server, const CCVString& user, const CCVString& secret) = 0;
    // *secret = the secret kept for (server, user): S_OK; S_FALSE with *secret emptied when
    // none is kept; E_INVALIDARG for an empty server or a NULL secret; kHrNoSecretService;
    // kHrSecretServiceFailed.
    virtual HRESULT Lookup(const CCVString& server, const CCVString& user, CCVString* secret) = 0;
    // Forgets the secret of (server, user): S_OK when one was kept, S_FALSE when none was;
    // E_INVALIDARG; kHrNoSecretService; kHrSecretServiceFailed.
    virtual HRESULT Clear(const CCVString& server, const CCVString& user) = 0;
};
