// The uploader's credential store over the program's secret store: UTF-8 names and passwords
// go in and come back whole, and every kind of "no password" reads as none, the caller's text
// left as it was.
#include <gtest/gtest.h>

#include "CKeyringCredentialStore.h"
#include "CMemorySecretStore.h"

TEST(KeyringCredentialStore, PasswordsRoundTripAndAbsenceReadsAsNone)
{
    CMemorySecretStore secrets;
    CKeyringCredentialStore store(&secrets);
    const std::string password = "p\xC3\xA4ss w\xE2\x82\xACrd";
    ASSERT_TRUE(store.Store("ftp.example.org", "dj\xC3\xB8", password));

    std::string found = "unchanged";
    EXPECT_TRUE(store.Lookup("ftp.example.org", "dj\xC3\xB8", &found));
    EXPECT_EQ(found, password);

    found = "unchanged";
    EXPECT_FALSE(store.Lookup("ftp.example.org", "other", &found)); // none kept
    EXPECT_EQ(found, "unchanged");
    EXPECT_FALSE(store.Lookup("", "dj", &found)); // the store refuses the request
    EXPECT_EQ(found, "unchanged");

    EXPECT_TRUE(store.Clear("ftp.example.org", "dj\xC3\xB8"));
    EXPECT_TRUE(store.Clear("ftp.example.org", "dj\xC3\xB8")); // none kept afterwards either way
    EXPECT_FALSE(store.Lookup("ftp.example.org", "dj\xC3\xB8", &found));

    secrets.SetAvailable(false); // no secret service running
    EXPECT_FALSE(store.Store("ftp.example.org", "dj", "x"));
    EXPECT_FALSE(store.Lookup("ftp.example.org", "dj", &found));
    EXPECT_FALSE(store.Clear("ftp.example.org", "dj"));
    EXPECT_EQ(found, "unchanged");
}
