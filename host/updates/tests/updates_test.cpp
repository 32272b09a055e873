#include <gtest/gtest.h>

#include "bridge/dispatcher.h"
#include "updates/updates.h"

namespace corvane::updates {
namespace {

using Kind = bridge::Answer::Kind;

TEST(Updates, CheckOffersNothingAndInstallIsRefusedAfterReadingTheVersion) {
  bridge::Registry registry;
  register_updates_commands(registry);
  const bridge::Dispatcher dispatcher(registry);
  auto call = [&](const std::string& name, const std::string& body) {
    return dispatcher.dispatch(bridge::Call{name, body, {}}, nullptr);
  };

  // Even a newer approved version on the company server makes no offer here.
  const auto check = call("update_check", "{}");
  EXPECT_EQ(check.kind, Kind::Json);
  EXPECT_EQ(check.body, "null");
  EXPECT_EQ(call("update_check", "").body, "null");

  for (const char* version : {"1.2.0", "1.1.0", "not a version"}) {
    const auto install = call("update_install", bridge::Json{{"version", version}}.dump());
    EXPECT_EQ(install.kind, Kind::CommandFailed) << version;
    EXPECT_EQ(install.body, "\"NOT_ALLOWED\"") << version;
  }
  // A missing or non-text version is the shell's argument error, not a refusal.
  EXPECT_EQ(call("update_install", "{}").kind, Kind::Rejected);
  EXPECT_EQ(call("update_install", R"({"version":110})").kind, Kind::Rejected);
  EXPECT_EQ(call("update_install", R"({"version":null})").kind, Kind::Rejected);
}

}  // namespace
}  // namespace corvane::updates
