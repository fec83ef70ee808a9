// The Credential Manager calls behind the app's secret store, against Wine's real implementation.
#include "app/services/credential_manager_win32.h"

#include <gtest/gtest.h>

namespace vesk::credential_manager {
namespace {

TEST(CredentialManager, RoundTripsReplacesAndRemoves) {
  const std::wstring key = L"veskvpn_token_test";
  // The entry outlives the process, so one left by an interrupted run would fail the first Read
  // below.
  Remove(key);

  Result result;
  EXPECT_FALSE(Read(key, result).has_value());
  EXPECT_TRUE(result.ok) << "a missing credential is not an error";

  const std::string value = "vless://id@127.0.0.1:443?sni=\xd0\xb2#name";  // non-ASCII stays UTF-8
  ASSERT_TRUE(Write(key, value).ok);
  EXPECT_EQ(Read(key, result).value_or(""), value);

  // Writing to a key that already exists must replace its value, not fail.
  ASSERT_TRUE(Write(key, "second").ok);
  EXPECT_EQ(Read(key, result).value_or(""), "second");

  EXPECT_TRUE(Remove(key).ok);
  EXPECT_FALSE(Read(key, result).has_value());
  EXPECT_TRUE(Remove(key).ok) << "removing twice is fine";
}

TEST(CredentialManager, EmptyValueIsKept) {
  const std::wstring key = L"veskvpn_config_test";
  ASSERT_TRUE(Write(key, "").ok);
  Result result;
  const auto value = Read(key, result);
  // Checked apart from the text because value_or("") would give "" for a missing entry too. ASSERT
  // also stops the test before an empty optional is dereferenced.
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(*value, "");
  Remove(key);
}

}  // namespace
}  // namespace vesk::credential_manager
