/*
 * Drives the guides commands through a real registry and dispatcher, using a fake opener that
 * records each request with a "path:" or "uri:" prefix. Each test checks the answer kind or body
 * and the opener's log. Every test gets its own temporary folder, named from the process id and
 * the test name, holding a resources/guides folder with a stub file for each guide.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "bridge/dispatcher.h"
#include "guides/guides.h"
#include "platform/test/fake_platform.h"

namespace corvane::guides {
namespace {

namespace fs = std::filesystem;
using Kind = bridge::Answer::Kind;

struct GuidesFixture : ::testing::Test {
  fs::path resources;
  std::shared_ptr<platform::test::FakeOpener> opener = std::make_shared<platform::test::FakeOpener>();

  void SetUp() override {
    resources = fs::temp_directory_path() /
                ("corvane-guides-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name()) /
                "resources";
    // Clears anything left under the same per-test name before creating the folders afresh.
    fs::remove_all(resources.parent_path());
    fs::create_directories(resources / "guides");
    // The content is only a PDF header, because open_guide checks only that a regular file exists.
    for (const auto& guide : kGuides) std::ofstream(resources / "guides" / guide.file_name) << "%PDF-1.7";
  }
  // Removes the per-test parent folder, which also covers extra folders some tests create beside
  // resources.
  void TearDown() override { fs::remove_all(resources.parent_path()); }

  // Builds a fresh registry on each call. The Guides passed in only has to live through this one
  // dispatch.
  bridge::Answer call(const Guides& guides, const std::string& name, const bridge::Json& args) {
    bridge::Registry registry;
    register_guides_commands(registry, guides);
    return bridge::Dispatcher(registry).dispatch(bridge::Call{name, args.dump(), {}}, nullptr);
  }
};

TEST_F(GuidesFixture, EveryGuideKeyOpensItsOwnFile) {
  const Guides guides(resources, opener);
  std::vector<std::string> expected;
  for (const auto& guide : kGuides) {
    const auto answer = call(guides, "open_guide", {{"guide", guide.key}});
    EXPECT_EQ(answer.body, "null") << guide.key;
    expected.push_back("path:" + (resources / "guides" / guide.file_name).string());
  }
  EXPECT_EQ(opener->opened(), expected);
  // Index 4 of kGuides is server_company, so this pins that key to its own file and not to a
  // neighbour's.
  EXPECT_EQ(opener->opened()[4], "path:" + (resources / "guides" / "server-company.pdf").string());
}

// Case variants, a trailing space, the bare file name, a path with "..", an empty string and a
// number are all rejected. An empty opener log afterwards shows that none of them reached it.
TEST_F(GuidesFixture, OnlyTheExactKeysAreAccepted) {
  const Guides guides(resources, opener);
  for (const bridge::Json& key : {bridge::Json("SERVER_COMPANY"), bridge::Json("Server_company"),
                                  bridge::Json("server-company.pdf"), bridge::Json("server_company "),
                                  bridge::Json("../guides/server-company.pdf"), bridge::Json(""),
                                  bridge::Json(3)}) {
    EXPECT_EQ(call(guides, "open_guide", {{"guide", key}}).kind, Kind::Rejected) << key;
  }
  for (const bridge::Json& key : {bridge::Json("supabase"), bridge::Json("AWS"), bridge::Json("gcp"),
                                  bridge::Json("https://console.aws.amazon.com/"), bridge::Json(nullptr)}) {
    EXPECT_EQ(call(guides, "open_provider_site", {{"provider", key}}).kind, Kind::Rejected) << key;
  }
  // A missing "guide" argument is rejected in the same way.
  EXPECT_EQ(call(guides, "open_guide", bridge::Json::object()).kind, Kind::Rejected);
  EXPECT_TRUE(opener->opened().empty());
}

TEST_F(GuidesFixture, MissingGuidesAreIo) {
  // A damaged installation: the guide folder is gone.
  fs::remove_all(resources / "guides");
  const Guides guides(resources, opener);
  // An error answer's body is its code as a JSON string, here "IO".
  for (const auto& guide : kGuides) EXPECT_EQ(call(guides, "open_guide", {{"guide", guide.key}}).body, "\"IO\"");

  // A folder where the file should be is not a guide either.
  fs::create_directories(resources / "guides" / "pc-connection.pdf");
  EXPECT_EQ(call(guides, "open_guide", {{"guide", "pc_connection"}}).body, "\"IO\"");

  // The resource folder could not be resolved at start.
  const Guides unresolved(bridge::fail(bridge::ErrorCode::Io), opener);
  EXPECT_EQ(call(unresolved, "open_guide", {{"guide", "ai_keys"}}).body, "\"IO\"");

  // A resource folder whose path is not UTF-8.
  const fs::path odd = resources.parent_path() / "r\xFF" / "resources";
  fs::create_directories(odd / "guides");
  std::ofstream(odd / "guides" / "ai-provider-keys.pdf") << "%PDF";
  EXPECT_EQ(call(Guides(odd, opener), "open_guide", {{"guide", "ai_keys"}}).body, "\"IO\"");
  EXPECT_TRUE(opener->opened().empty());
}

TEST_F(GuidesFixture, ProvidersOpenTheirConsolesAndRefusalsAreInternal) {
  const Guides guides(resources, opener);
  for (const auto& provider : kProviders) {
    EXPECT_EQ(call(guides, "open_provider_site", {{"provider", provider.key}}).body, "null");
    EXPECT_TRUE(provider.address.starts_with("https://")) << provider.key;
  }
  EXPECT_EQ(opener->opened(),
            (std::vector<std::string>{"uri:https://console.aws.amazon.com/", "uri:https://portal.azure.com/",
                                      "uri:https://console.cloud.google.com/"}));

  // The fake now refuses every request. The guide file still exists, so open_guide gets as far as
  // the opener and answers INTERNAL, not IO.
  opener->set_succeed(false);
  EXPECT_EQ(call(guides, "open_provider_site", {{"provider", "aws"}}).body, "\"INTERNAL\"");
  EXPECT_EQ(call(guides, "open_guide", {{"guide", "server_aws"}}).body, "\"INTERNAL\"");
}

}  // namespace
}  // namespace corvane::guides
