/*
 * Tests the deployment settings: that they are well formed, that none of their values appears
 * verbatim in the built library's bytes, and how broker and project addresses are joined from
 * their parts.
 */
#include "provision/settings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace corvane::provision {
namespace {

TEST(DeploymentSettings, AreWellFormedAndNotInTheLibraryAsText) {
  const Settings s = Settings::deployment();
  EXPECT_TRUE(settings_well_formed(s));
  EXPECT_EQ(s.oauth_client_id.size(), 36u);
  EXPECT_EQ(s.internal_gateway_url.size(), 16u);

  // The library is read whole as raw bytes, and each setting is searched for as a plain substring.
  std::ifstream in(CORVANE_PROVISION_LIBRARY, std::ios::binary);
  ASSERT_TRUE(in.good()) << CORVANE_PROVISION_LIBRARY;
  const std::string library{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_GT(library.size(), 1000u);
  for (const std::string& value : {s.management_api_base, s.oauth_client_id, s.authorize_endpoint, s.broker_base,
                                   s.broker_callback_path, s.broker_exchange_path, s.project_domain,
                                   s.internal_gateway_url}) {
    EXPECT_EQ(library.find(value), std::string::npos) << value;
  }
}

TEST(DeploymentSettings, BrokerAddressesDropATrailingSlashOfTheBase) {
  Settings s = Settings::deployment();
  // The base ends in a slash and the path starts with one, yet the joined address has just one
  // slash between them.
  s.broker_base = "https://broker.example/";
  s.broker_exchange_path = "/token";
  EXPECT_EQ(s.broker_exchange_url(), "https://broker.example/token");
  EXPECT_EQ(s.project_url("abc"), std::string("https://abc.") + s.project_domain);
  // The port 80000 is above 65535, so the settings must no longer count as well formed.
  s.internal_gateway_url = "http://kong:80000";
  EXPECT_FALSE(settings_well_formed(s));
}

}  // namespace
}  // namespace corvane::provision
