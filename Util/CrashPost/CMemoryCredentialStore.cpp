/*
 * Keeps secrets in a map keyed by the pair of server and user. Store, Lookup and Clear take the
 * same mutex, so calls from several threads do not interleave. A secret's bytes are overwritten
 * through WipeSecret before its entry is replaced, erased or destroyed.
 */
#include "ICredentialStore.h"

void WipeSecret(std::string* text)
{
    if (text == nullptr)
        return;
    // volatile: the stores are not dropped as dead before the buffer is released.
    volatile char* bytes = text->data();
    for (size_t i = 0; i < text->size(); ++i)
        bytes[i] = '\0';
    text->clear();
}

CMemoryCredentialStore::~CMemoryCredentialStore()
{
    for (auto& entry : m_secrets)
        WipeSecret(&entry.second);
}

bool CMemoryCredentialStore::Store(const std::string& server, const std::string& user, const std::string& secret)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string& kept = m_secrets[{server, user}];
    // Wiped before the assignment, which may move to a larger buffer and free the old one with its
    // bytes still in it.
    WipeSecret(&kept);
    kept = secret;
    return true;
}

bool CMemoryCredentialStore::Lookup(const std::string& server, const std::string& user, std::string* secret)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_secrets.find({server, user});
    if (found == m_secrets.end() || secret == nullptr)
        return false;
    *secret = found->second;
    return true;
}

bool CMemoryCredentialStore::Clear(const std::string& server, const std::string& user)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_secrets.find({server, user});
    if (found != m_secrets.end()) {
        WipeSecret(&found->second);
        m_secrets.erase(found);
    }
    return true;
}
