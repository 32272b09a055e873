// A provisioning state over a temporary home folder, with the broker and the
// Management API as loopback doubles over TLS and a clock the test moves.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "bridge/dispatcher.h"
#include "platform/test/fake_platform.h"
#include "provision/commands.h"
#include "provision/provision_state.h"
#include "service_doubles.h"
#include "storage/tests/test_support.h"

namespace corvane::provision::test {

// Starting value, in Unix seconds, of the clock the fixture hands to the provisioning state. Tests
// build expiry times as offsets from it, such as kStartTime + 3600.
inline constexpr std::int64_t kStartTime = 1'750'000'000;

// Members are built in declaration order. home, the key store and storage exist before state, and
// the broker, API doubles and clock exist before options() reads them while state is constructed.
// Moving state above any of them would make options() read members that are not yet built.
struct ProvisionFixture : ::testing::Test {
  storage::test::TempDir home;
  std::shared_ptr<platform::test::FakeKeyStore> key_store = std::make_shared<platform::test::FakeKeyStore>();
  std::shared_ptr<storage::Storage> storage =
      std::make_shared<storage::Storage>(key_store, storage::Environment{home.path().string(), std::nullopt});
  std::shared_ptr<platform::test::FakeOpener> opener = std::make_shared<platform::test::FakeOpener>();
  doubles::BrokerDouble broker;
  doubles::ManagementApiDouble api;
  // The clock is shared so the unix_now lambda holds its own reference to the same counter. A test
  // moves time by storing a new value here.
  std::shared_ptr<std::atomic<std::int64_t>> clock = std::make_shared<std::atomic<std::int64_t>>(kStartTime);
  std::unique_ptr<ProvisionState> state = std::make_unique<ProvisionState>(storage, opener, options());
  bridge::Registry registry;

  // The commands capture the state built here. A derived fixture that replaces state afterwards
  // leaves the registry bound to the first object.
  void SetUp() override { register_provision_commands(registry, *state); }

  Settings settings() const {
    Settings s;
    s.management_api_base = api.base();
    s.oauth_client_id = "0f3c2a1e-5b6d-4e7f-8a9b-0c1d2e3f4a5b";
    s.authorize_endpoint = "https://auth.example.test/oauth/authorize?prompt=consent";
    // The broker base is given a trailing slash. The self-hosted run test expects the configured
    // broker_base to come back as broker.base() without it.
    s.broker_base = broker.base() + "/";
    s.broker_callback_path = "/supabase/callback";
    s.broker_exchange_path = broker.exchange_path();
    s.broker_revoke_path = broker.revoke_path();
    s.project_domain = "supabase.test";
    s.internal_gateway_url = "http://kong:8000";
    return s;
  }
  ProvisionOptions options() {
    ProvisionOptions o;
    o.settings = settings();
    o.http.trusted_ca_pem = doubles::TestCertificates::shared().ca_pem;
    o.unix_now = [clock = clock] { return clock->load(); };
    o.listener_deadline = std::chrono::seconds(20);  // a failing test must not wait ten minutes
    return o;
  }

  // The arguments are dumped to a JSON string and dispatched with a null channel factory. A
  // command that needs a progress channel therefore gets none through this helper.
  bridge::Answer call(const std::string& name, const bridge::Json& args = bridge::Json::object()) {
    return bridge::Dispatcher(registry).dispatch(bridge::Call{name, args.dump(), {}}, nullptr);
  }
  std::filesystem::path state_file() const { return *storage->sealed_path(storage::SealedKind::SetupState); }
  // The plaintext of the state file, or "<none>".
  std::string plaintext() {
    auto opened = storage->read_and_open(state_file(), storage::SealedKind::SetupState);
    if (!opened || opened->status != storage::OpenStatus::Opened) return "<none>";
    return {opened->plaintext.begin(), opened->plaintext.end()};
  }
  void write_plaintext(const std::string& text) {
    SecureBytes bytes = to_secure_bytes(text);
    ASSERT_TRUE(storage->seal_and_write(state_file(), bytes, storage::SealedKind::SetupState));
  }
  // When nothing loads, this records a non-fatal failure and still returns an empty SetupState, so
  // the calling test goes on.
  SetupState saved() {
    auto loaded = load_state(*state);
    EXPECT_TRUE(loaded && *loaded);
    return loaded && *loaded ? **loaded : SetupState{};
  }
  // ASSERT_TRUE in a void helper returns only from this helper. The calling test continues after a
  // failed save.
  void save(const SetupState& setup) { ASSERT_TRUE(save_state(*state, setup)); }
};

// A CommandFailed answer carries its error code as a JSON string body. Every other kind is
// reported as "<ok>", so tests compare one string for success and for failure.
inline std::string code_of(const bridge::Answer& answer) {
  return answer.kind == bridge::Answer::Kind::CommandFailed ? bridge::Json::parse(answer.body).get<std::string>()
                                                            : "<ok>";
}

template <typename T>
std::string code_of(const bridge::Result<T>& result) {
  return result ? "<ok>" : result.error().code();
}

// Builds OAuth access with a refresh token and an absolute expiry in the fixture clock's seconds.
inline SupabaseAccess oauth_access(const std::string& token, const std::string& refresh, std::int64_t expires_at) {
  return SupabaseAccess{AccessKind::OAuth, SecureString(token), SecureString(refresh), expires_at};
}

}  // namespace corvane::provision::test
