/*
 * Drives Dispatcher::dispatch directly through a fixture registry of small commands. The tests
 * check how names, argument errors, number ranges, failures, binary bodies and progress channels
 * turn into Answer kinds and bodies. bodies_run and stored record whether a command got past its
 * argument reads, so a test can prove that a rejected call changed nothing. RecordingChannels
 * keeps progress messages in the order they were sent, each paired with its channel id.
 */
#include "bridge/dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>

namespace corvane::bridge {
namespace {

class RecordingChannels final : public ChannelFactory {
 public:
  // Each channel keeps a raw pointer to its factory, so the factory must outlive every channel it
  // opened. The tests only use channels within one call, which keeps that rule.
  struct Channel final : ProgressChannel {
    RecordingChannels* owner;
    std::uint64_t id;
    void send(const Json& message) override { owner->messages.push_back({id, message}); }
  };
  std::shared_ptr<ProgressChannel> open(std::uint64_t id) override {
    auto channel = std::make_shared<Channel>();
    channel->owner = this;
    channel->id = id;
    return channel;
  }
  std::vector<std::pair<std::uint64_t, Json>> messages;
};

struct BridgeFixture : ::testing::Test {
  Registry registry;
  std::atomic<int> bodies_run{0};
  std::string stored;

  void SetUp() override {
    // Both arguments are read before anything changes. Any argument error therefore leaves
    // bodies_run at 0 and stored empty.
    registry.add("session_set", [this](Invocation& in) -> Outcome {
      auto key = in.text("key");
      auto value = in.text("value");
      ++bodies_run;
      stored = key + "=" + value;
      return Json(nullptr);
    });
    registry.add("fails", [](Invocation&) -> Outcome { return fail(ErrorCode::SetupDone); });
    registry.add("fails_io", [](Invocation&) -> Outcome { return fail(ErrorCode::Io); });
    registry.add("throws", [](Invocation&) -> Outcome { throw std::runtime_error("boom"); });
    registry.add("read", [](Invocation& in) -> Outcome {
      const auto offset = in.u64("offset");
      const auto length = in.u32("length");
      Bytes bytes(length);
      // Byte i is the low eight bits of offset + i. With offset 250 that gives 250 to 255, then
      // wraps to 0.
      for (std::uint32_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>((offset + i) & 0xFF);
      return bytes;
    });
    registry.add("with_progress", [](Invocation& in) -> Outcome {
      auto channel = in.channel("onProgress");
      for (int i = 0; i < 3; ++i) channel->send(Json{{"step", i}});
      return Json("done");
    });
    registry.add_binary("append", [](Invocation& in) -> Outcome {
      const auto offset = in.header("x-offset");
      if (!offset) return fail(ErrorCode::NotAllowed);
      return Json(in.body().size());
    });
  }

  Answer call(const std::string& name, const std::string& body,
              std::map<std::string, std::string> headers = {}, ChannelFactory* channels = nullptr) {
    // A fresh Dispatcher is built for each call; the registry it reads is shared across calls.
    return Dispatcher(registry).dispatch(Call{name, body, std::move(headers)}, channels);
  }
};

TEST_F(BridgeFixture, UnknownOrCapitalisedNamesNeverReachACommand) {
  // Case, a trailing space, an extra letter and the empty name all miss the exact lookup.
  for (const std::string name : {"Session_set", "session_set ", "SESSION_SET", "session_sets", ""}) {
    const Answer a = call(name, R"({"key":"k","value":"v"})");
    EXPECT_EQ(a.kind, Answer::Kind::Rejected) << name;
    EXPECT_EQ(a.body, command_not_found_text(name));
  }
  EXPECT_EQ(bodies_run, 0);
}

TEST_F(BridgeFixture, ArgumentErrorsNameTheKeyAndChangeNothing) {
  struct Case { std::string body; std::string key; };
  // The cases cover a missing key, a number where text is wanted, and a null, which text does not
  // treat as absent. An array and text that is not JSON both fail before any key is read, so they
  // are reported with the empty key ``.
  const std::vector<Case> cases = {
      {R"({"key":"k"})", "value"},
      {R"({"key":"k","value":7})", "value"},
      {R"({"key":null,"value":"v"})", "key"},
      {R"([1,2])", ""},
      {R"(not json)", ""},
  };
  for (const auto& c : cases) {
    const Answer a = call("session_set", c.body);
    EXPECT_EQ(a.kind, Answer::Kind::Rejected) << c.body;
    EXPECT_NE(a.body.find("`" + c.key + "`"), std::string::npos) << a.body;
    EXPECT_NE(a.body.find("session_set"), std::string::npos) << a.body;
  }
  EXPECT_EQ(bodies_run, 0);
  EXPECT_TRUE(stored.empty());
}

TEST_F(BridgeFixture, NumbersMustFitTheirType) {
  // -1 is signed, 1.5 is a float, 4294967296 is too large for u32, and "0" is a string. All four
  // are refused.
  for (const std::string body : {R"({"offset":-1,"length":1})", R"({"offset":1.5,"length":1})",
                                 R"({"offset":0,"length":4294967296})", R"({"offset":"0","length":1})"}) {
    EXPECT_EQ(call("read", body).kind, Answer::Kind::Rejected) << body;
  }
  // The largest u64 is accepted. A length of 0 still gives a Bytes answer, just an empty one.
  EXPECT_EQ(call("read", R"({"offset":18446744073709551615,"length":0})").kind, Answer::Kind::Bytes);
}

TEST_F(BridgeFixture, FailuresSerialiseAsTheBareCode) {
  // A failure's body is only the quoted code name, with no message around it.
  EXPECT_EQ(call("fails", "{}").body, "\"SETUP_DONE\"");
  EXPECT_EQ(call("fails_io", "{}").body, "\"IO\"");
  const Answer thrown = call("throws", "{}");
  // A thrown exception is not shown to the caller. It becomes a CommandFailed INTERNAL.
  EXPECT_EQ(thrown.kind, Answer::Kind::CommandFailed);
  EXPECT_EQ(thrown.body, "\"INTERNAL\"");
}

TEST(ErrorCodes, EachNamesItselfAndIsFoundByItsName) {
  const std::vector<std::pair<ErrorCode, std::string>> codes = {
      {ErrorCode::InvalidCode, "INVALID_CODE"}, {ErrorCode::NotActivated, "NOT_ACTIVATED"},
      {ErrorCode::NotAllowed, "NOT_ALLOWED"}, {ErrorCode::Cancelled, "CANCELLED"}, {ErrorCode::Io, "IO"},
      {ErrorCode::Internal, "INTERNAL"}, {ErrorCode::SupabaseAccessNeeded, "SUPABASE_ACCESS_NEEDED"},
      {ErrorCode::SupabaseFreeLimit, "SUPABASE_FREE_LIMIT"}, {ErrorCode::SupabaseRefused, "SUPABASE_REFUSED"},
      {ErrorCode::SupabaseUnreachable, "SUPABASE_UNREACHABLE"}, {ErrorCode::ProjectNotReady, "PROJECT_NOT_READY"},
      {ErrorCode::BundleInvalid, "BUNDLE_INVALID"}, {ErrorCode::ServerFunctionsMissing, "SERVER_FUNCTIONS_MISSING"},
      {ErrorCode::ServerAuthSettings, "SERVER_AUTH_SETTINGS"}, {ErrorCode::BrokerBusy, "BROKER_BUSY"},
      {ErrorCode::BrokerUnreachable, "BROKER_UNREACHABLE"}, {ErrorCode::OauthRefused, "OAUTH_REFUSED"},
      {ErrorCode::OauthUnavailable, "OAUTH_UNAVAILABLE"}, {ErrorCode::SetupDone, "SETUP_DONE"},
      {ErrorCode::Forbidden, "FORBIDDEN"}, {ErrorCode::BadRequest, "BAD_REQUEST"},
      {ErrorCode::RateLimited, "RATE_LIMITED"}};
  for (const auto& [code, name] : codes) {
    // Each code's JSON form is its quoted name, and error_code_named maps the bare name back to
    // the same code.
    EXPECT_EQ(CommandError(code).to_json(), "\"" + name + "\"");
    EXPECT_EQ(error_code_named(name), code) << name;
  }
  // Lookup is exact: lower case, a trailing space, a hyphen in place of an underscore and unknown
  // names all give nullopt.
  for (const std::string text : {"", "io", "INTERNAL ", "SETUP-DONE", "UNKNOWN"}) {
    EXPECT_EQ(error_code_named(text), std::nullopt) << text;
  }
}

TEST_F(BridgeFixture, BinaryResponseIsExactlyTheRequestedBytes) {
  const Answer a = call("read", R"({"offset":250,"length":10})");
  ASSERT_EQ(a.kind, Answer::Kind::Bytes);
  ASSERT_EQ(a.body.size(), 10u);
  // (250 + i) & 0xFF wraps from 255 to 0 at i = 6.
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(static_cast<std::uint8_t>(a.body[i]), (250 + i) & 0xFF);
  EXPECT_EQ(call("read", R"({"offset":0,"length":0})").body.size(), 0u);
}

TEST_F(BridgeFixture, BinaryRequestPassesBodyAndHeadersToTheCommand) {
  // The length is given explicitly so the leading zero byte is kept, not taken as the end of the
  // text.
  const std::string body("\x00\x01\x02", 3);
  // The binary body reaches the command unparsed, and its size 3 is encoded as "3".
  EXPECT_EQ(call("append", body, {{"x-offset", "0"}}).body, "3");
  // Without x-offset the command itself refuses, not the bridge.
  const Answer missing = call("append", body);
  EXPECT_EQ(missing.kind, Answer::Kind::CommandFailed);
  EXPECT_EQ(missing.body, "\"NOT_ALLOWED\"");
}

TEST_F(BridgeFixture, ProgressMessagesGoToTheNamedChannelInOrder) {
  RecordingChannels channels;
  // Channel id 7 is passed to open, and the three messages are recorded before the answer is
  // returned.
  const Answer a = call("with_progress", R"({"onProgress":{"__channel":7}})", {}, &channels);
  EXPECT_EQ(a.body, "\"done\"");
  ASSERT_EQ(channels.messages.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(channels.messages[i].first, 7u);
    EXPECT_EQ(channels.messages[i].second["step"], i);
  }
  // A bare number is not a channel object, so channel throws an argument error and the call is
  // rejected.
  EXPECT_EQ(call("with_progress", R"({"onProgress":5})", {}, &channels).kind, Answer::Kind::Rejected);
}

}  // namespace
}  // namespace corvane::bridge
