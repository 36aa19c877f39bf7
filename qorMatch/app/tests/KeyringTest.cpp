// KeyringTest.cpp (qormatch_app tests)
// The catalogue token in a real Secret Service: run_keyring_test.sh starts a private session
// bus and an unlocked keyring daemon in a temporary home.

#include "LibsecretStore.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

TEST(LibsecretStore, StoresReadsAndDeletesTheTokenEncrypted)
{
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr);
    const std::string token = "tok-7f3a9c-Secret+/=";
    const std::string server = "https://catalogue.example";
    LibsecretStore store;
    ASSERT_TRUE(store.storeSecret(server, token));
    EXPECT_FALSE(store.usesMemory());
    EXPECT_EQ(store.secret(server), token);
    EXPECT_FALSE(store.secret("https://other.example"));

    // The keyring file holds the item, but not its bytes in the clear.
    const char* data = std::getenv("XDG_DATA_HOME");
    ASSERT_NE(data, nullptr);
    std::ifstream file(std::string(data) + "/keyrings/login.keyring", std::ios::binary);
    ASSERT_TRUE(file.good());
    const std::string bytes((std::istreambuf_iterator<char>(file)), {});
    EXPECT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.find(token), std::string::npos);
    EXPECT_EQ(bytes.find("tok-7f3a9c"), std::string::npos);

    EXPECT_TRUE(store.removeSecret(server));
    EXPECT_FALSE(store.secret(server));
    EXPECT_FALSE(store.usesMemory());
}
