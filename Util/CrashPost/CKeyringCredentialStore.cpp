/*
 * Adapts a secret store that works with CCVString and HRESULT to callers using UTF-8 strings and
 * bool, converting text in both directions.
 */
#include "CKeyringCredentialStore.h"

#include "CCVString.h"
#include "ISecretStore.h"
#include "Utf.h"

namespace {

CCVString TextOf(const std::string& utf8)
{
    return CCVString(Utf8ToUtf16(utf8).c_str());
}

} // namespace

bool CKeyringCredentialStore::Store(const std::string& server, const std::string& user, const std::string& secret)
{
    return m_store->Store(TextOf(server), TextOf(user), TextOf(secret)) == S_OK;
}

bool CKeyringCredentialStore::Lookup(const std::string& server, const std::string& user, std::string* secret)
{
    CCVString found;
    // On failure the caller's secret is left as it was.
    if (m_store->Lookup(TextOf(server), TextOf(user), &found) != S_OK)
        return false;
    WipeSecret(secret);
    *secret = Utf16ToUtf8(found.View());
    return true;
}

bool CKeyringCredentialStore::Clear(const std::string& server, const std::string& user)
{
    const HRESULT hr = m_store->Clear(TextOf(server), TextOf(user));
    // S_FALSE counts as success here, while Store and Lookup accept S_OK alone.
    return hr == S_OK || hr == S_FALSE;
}
