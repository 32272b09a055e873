// Guarded sections, the blocking pool and the wiping JSON reader.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include "bridge/dispatcher.h"
#include "bridge/guarded.h"
#include "bridge/wiped_json.h"

namespace corvane::bridge {
namespace {

using namespace std::chrono_literals;

struct Counter {
  int value = 0;
};

// The update reads its argument inside the guarded section. With "two", u32 throws an
// ArgumentError, which Guarded rethrows untouched and dispatch turns into a Rejected 400. The
// state therefore stays unpoisoned, and the next call with by 2 gives 0 + 2, encoded as "2".
TEST(Guarded, AnArgumentErrorReachesTheCallerAndLeavesTheStateUsable) {
  Guarded<Counter> state;
  Registry registry;
  registry.add("bump", [&state](Invocation& in) -> Outcome {
    auto done = state.with([&](Counter& c) -> Result<int> {
      const auto by = in.u32("by");  // read inside the section: may throw the argument error
      c.value += static_cast<int>(by);
      return c.value;
    });
    if (!done) return fail(done.error());
    return Json(*done);
  });
  const Dispatcher dispatcher(registry);
  const Answer refused = dispatcher.dispatch(Call{"bump", R"({"by":"two"})", {}}, nullptr);
  EXPECT_EQ(refused.kind, Answer::Kind::Rejected);
  EXPECT_EQ(refused.body, argument_error_text("bump", "by", "expected an unsigned 32-bit integer"));
  EXPECT_FALSE(state.poisoned());
  EXPECT_EQ(dispatcher.dispatch(Call{"bump", R"({"by":2})", {}}, nullptr).body, "2");
}

TEST(Guarded, AFailureHalfWayThroughAnUpdatePoisonsTheState) {
  Guarded<Counter> state;
  // The lambda changes the value and then throws. Guarded catches the exception, marks the state
  // poisoned and returns INTERNAL.
  auto failed = state.with([](Counter& c) -> Result<void> {
    c.value = 1;
    throw std::runtime_error("the write failed half way");
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), CommandError(ErrorCode::Internal));
  EXPECT_TRUE(state.poisoned());
  // Once poisoned, even a plain read is refused with INTERNAL, though value still holds 1.
  auto later = state.with([](Counter& c) -> Result<int> { return c.value; });
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error(), CommandError(ErrorCode::Internal));
}

// A gate that holds blocking commands until it opens.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  int waiting = 0;

  // Each caller counts itself and wakes any waiter, then blocks until release opens the gate. All
  // of this happens under the one mutex, so the count and the flag are never seen half-updated.
  void pass() {
    std::unique_lock lock(mutex);
    ++waiting;
    changed.notify_all();
    changed.wait(lock, [this] { return open; });
  }
  // Returns false after 10 seconds without enough arrivals, so a broken pool fails the test
  // instead of hanging it.
  bool wait_for_waiting(int count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return waiting >= count; });
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
};

// Ten blocking calls go to an eight-thread blocking pool: eight stall in the gate and two wait in
// the queue. Waiting for eight arrivals proves the pool is full before the quick command is sent.
TEST(CommandRunner, AQuickCommandAnswersWhileTheBlockingPoolIsFull) {
  constexpr unsigned kBlockingThreads = 8;
  Gate gate;
  Registry registry;
  registry.add("upload_hash", [&gate](Invocation&) -> Outcome {
    gate.pass();
    return Json("hashed");
  }, CommandOptions{.blocking = true});
  registry.add("session_get", [](Invocation&) -> Outcome { return Json(nullptr); });
  CommandRunner runner(registry, 8, kBlockingThreads);

  std::atomic<int> hashed{0};
  std::promise<void> all_hashed;
  for (unsigned i = 0; i < kBlockingThreads + 2; ++i) {
    runner.run(Call{"upload_hash", "{}", {}}, nullptr, [&](Answer a) {
      EXPECT_EQ(a.body, "\"hashed\"");
      if (++hashed == static_cast<int>(kBlockingThreads + 2)) all_hashed.set_value();
    });
  }
  ASSERT_TRUE(gate.wait_for_waiting(kBlockingThreads));

  std::promise<Answer> quick;
  runner.run(Call{"session_get", "{}", {}}, nullptr, [&](Answer a) { quick.set_value(std::move(a)); });
  auto answer = quick.get_future();
  const bool answered = answer.wait_for(10s) == std::future_status::ready;
  // This is checked before the gate opens. No blocking answer has arrived yet, so the quick answer
  // cannot have come from that pool freeing up.
  EXPECT_EQ(hashed.load(), 0) << "the quick command answered without waiting for a slow one";
  // The gate opens before answered is asserted, so a failing assertion does not leave workers
  // stuck in the gate.
  gate.release();
  ASSERT_TRUE(answered) << "session_get waited behind the blocking commands";
  EXPECT_EQ(answer.get().body, "null");
  // All ten, including the two that were queued, must answer once the gate is open.
  ASSERT_EQ(all_hashed.get_future().wait_for(10s), std::future_status::ready);
}

TEST(Registry, OptionsTravelWithTheCommand) {
  Registry registry;
  registry.add("quick", [](Invocation&) -> Outcome { return Json(nullptr); });
  registry.add_binary("append", [](Invocation&) -> Outcome { return Json(nullptr); },
                      CommandOptions{.blocking = true, .max_body_bytes = 100});
  EXPECT_EQ(registry.find("quick")->options.max_body_bytes, kDefaultMaxBodyBytes);
  EXPECT_FALSE(registry.find("quick")->options.blocking);
  EXPECT_TRUE(registry.find("append")->binary_body);
  EXPECT_EQ(registry.find("append")->options.max_body_bytes, 100u);
  // names follows the map's sorted order, not the order of registration.
  EXPECT_EQ(registry.names(), (std::vector<std::string>{"append", "quick"}));
}

// The wiping reader must read every text exactly as nlohmann's parser does.
TEST(WipedJson, ReadsWhatTheLibraryReadsAndRefusesWhatItRefuses) {
  const std::vector<std::string> texts = {
      R"({})", R"({"a":1})", R"( { "key" : "value" , "n" : [ 1 , -2 , 3.5 , true , false , null ] } )",
      R"({"esc":"\"\\\/\b\f\n\r\t"})", R"({"u":"\u00e9\u20ac\ud83d\ude00"})", R"({"raw":"é€😀"})",
      R"({"big":18446744073709551615})", R"({"bigger":18446744073709551616})", R"({"neg":-9223372036854775808})",
      R"({"exp":1e3,"frac":0.25,"negexp":-2E-2})", R"({"a":1,"a":2})", R"([[[]]])", R"("text")", "0", "-0",
      // refused:
      "", "{", "}", R"({"a":})", R"({"a":1,})", R"([1,])", R"({a:1})", R"({"a":01})", R"({"a":1.})", R"({"a":.5})",
      R"({"a":+1})", R"({"a":"\x"})", R"({"a":"\u12"})", R"({"a":"\ud800"})", R"({"a":"\udc00"})",
      R"({"a":"\ud800\u0041"})", "{\"a\":\"\x01\"}", "{\"a\":\"\xc3\"}", "{\"a\":\"\xc0\xaf\"}",
      "{\"a\":\"\xed\xa0\x80\"}", R"({"a":tru})", R"({"a":nul})", R"({} {})", R"({"a":"b)", R"({"a":"b\")",
      R"(["a"   )"};
  for (const auto& text : texts) {
    // The reference parse has exceptions and comments off, so it returns a discarded value instead
    // of throwing on refused text.
    const Json expected = Json::parse(text, nullptr, false, /*ignore_comments=*/false);
    const Json read = parse_wiped(text);
    EXPECT_EQ(read.is_discarded(), expected.is_discarded()) << text;
    if (!expected.is_discarded()) {
      EXPECT_EQ(read, expected) << text;
      EXPECT_EQ(read.type(), expected.type()) << text;
      // The wiping encoder must also produce the library's exact bytes for every accepted text.
      EXPECT_EQ(dump_wiped(read), expected.dump()) << text;
    }
  }
}

TEST(WipedJson, NestingIsBounded) {
  // One bracket beyond kMaxJsonDepth is refused, while exactly kMaxJsonDepth is read.
  const std::string deep = std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']');
  EXPECT_TRUE(parse_wiped(deep).is_discarded());
  const std::string fits = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
  EXPECT_FALSE(parse_wiped(fits).is_discarded());
}

TEST(SecureText, AMovedFromShortTextIsWipedWhereItLived) {
  SecureText text("session value");
  // The pointer into the source's storage is taken before the move. For a short text that storage
  // is the inline buffer, which the move must wipe; 13 is the length of "session value".
  const char* text_bytes = text.data();
  SecureText moved(std::move(text));
  EXPECT_EQ(moved, "session value");
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(std::string(text_bytes, 13), std::string(13, '\0')) << "the moved-from inline copy is wiped";
}

}  // namespace
}  // namespace corvane::bridge
