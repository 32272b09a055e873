/*
 * Checks two transport rules without any web view. admit looks at the view, origin, method,
 * content type and command name to decide whether a call runs, is a preflight, or is refused with
 * a given status and text. read_body pulls a request body from a callable source into a SecureText
 * within a byte limit. A Run admission must point at the registry's own spec.
 */
#include "bridge/transport_rules.h"

#include <gtest/gtest.h>

#include "bridge/dispatcher.h"

namespace corvane::bridge {
namespace {

struct TransportRules : ::testing::Test {
  Registry registry;
  void SetUp() override {
    registry.add("session_set", [](Invocation&) -> Outcome { return Json(nullptr); });
    registry.add_binary("preview_cache_append", [](Invocation&) -> Outcome { return Json(nullptr); });
  }
  // An empty origin or type leaves that header out instead of sending it empty. Header names are
  // lower case, as admit expects.
  static IncomingCall call(std::string name, std::string type, std::string origin = kAppOrigin,
                           bool main_view = true, std::string method = "POST") {
    IncomingCall c{main_view, std::move(method), std::move(name), {}};
    if (!origin.empty()) c.headers["origin"] = origin;
    if (!type.empty()) c.headers["content-type"] = type;
    return c;
  }
};

TEST_F(TransportRules, OnlyTheApplicationsPageInTheMainViewMayCall) {
  struct Case {
    IncomingCall call;
    Admission::Kind kind;
    int status;
    std::string text;
  };
  // Content types match without regard to case and may carry parameters. Origins must match
  // exactly, so an opaque, foreign, look-alike or missing origin is refused 403. An OPTIONS from
  // "null" gets 403, not 204. A binary command wants an octet-stream body and a JSON command wants
  // application/json. GET gets 405, and an unknown name gets 404 with the dispatcher's own text.
  const std::vector<Case> cases = {
      {call("session_set", "application/json"), Admission::Kind::Run, 200, ""},
      {call("session_set", "Application/JSON; charset=utf-8"), Admission::Kind::Run, 200, ""},
      {call("preview_cache_append", "application/octet-stream"), Admission::Kind::Run, 200, ""},
      {call("session_set", "", kAppOrigin, true, "OPTIONS"), Admission::Kind::Preflight, 204, ""},
      // strangers: another origin, an opaque one, none, another view
      {call("session_set", "application/json", "null"), Admission::Kind::Refused, 403, kForeignCallText},
      {call("session_set", "application/json", "https://example.com"), Admission::Kind::Refused, 403, kForeignCallText},
      {call("session_set", "application/json", "corvane://localhost.evil"), Admission::Kind::Refused, 403, kForeignCallText},
      {call("session_set", "application/json", ""), Admission::Kind::Refused, 403, kForeignCallText},
      {call("session_set", "application/json", kAppOrigin, false), Admission::Kind::Refused, 403, kForeignCallText},
      {call("session_set", "", "null", true, "OPTIONS"), Admission::Kind::Refused, 403, kForeignCallText},
      // the page itself, but without a preflighted content type or method
      {call("session_set", "text/plain"), Admission::Kind::Refused, 415, kJsonTypeText},
      {call("session_set", ""), Admission::Kind::Refused, 415, kJsonTypeText},
      {call("session_set", "application/x-www-form-urlencoded"), Admission::Kind::Refused, 415, kJsonTypeText},
      {call("preview_cache_append", "text/plain"), Admission::Kind::Refused, 415, kBinaryTypeText},
      {call("preview_cache_append", "application/json"), Admission::Kind::Refused, 415, kBinaryTypeText},
      {call("session_set", "application/json", kAppOrigin, true, "GET"), Admission::Kind::Refused, 405, kMethodText},
      {call("Session_set", "application/json"), Admission::Kind::Refused, 404, command_not_found_text("Session_set")},
  };
  for (const auto& c : cases) {
    const Admission a = admit(registry, c.call);
    EXPECT_EQ(a.kind, c.kind) << c.call.name << " " << c.call.method << " " << c.call.headers.size();
    EXPECT_EQ(a.status, c.status) << c.text;
    EXPECT_EQ(a.text, c.text);
    if (a.kind == Admission::Kind::Run) {
      EXPECT_EQ(a.spec, registry.find(c.call.name));
    }
  }
}

// A reader over a text that can fail after a number of pieces.
struct Source {
  std::string text;
  std::size_t piece = 1000;
  int fail_after = -1;
  std::size_t at = 0;
  int reads = 0;
  // Once reads reaches fail_after the source returns -1, and fail_after 0 fails on the very first
  // read. Otherwise it copies at most piece bytes, so 5000 bytes take five reads of 1000.
  ssize_t operator()(char* buffer, std::size_t size) {
    if (fail_after >= 0 && reads++ >= fail_after) return -1;
    const std::size_t n = std::min({size, piece, text.size() - at});
    std::copy_n(text.data() + at, n, buffer);
    at += n;
    return static_cast<ssize_t>(n);
  }
};

TEST_F(TransportRules, BodiesAreReadWholeOrNotAtAll) {
  const std::string body(5000, 'x');
  struct Case {
    int fail_after;
    std::size_t limit;
    BodyRead result;
  };
  // A limit equal to the length completes, and one byte under is TooLarge. A failure after two
  // reads (2000 bytes in) and a failure on the first read both give Failed.
  for (const Case& c : std::vector<Case>{{-1, 5000, BodyRead::Complete},
                                         {-1, 4999, BodyRead::TooLarge},
                                         {2, 10000, BodyRead::Failed},
                                         {0, 10000, BodyRead::Failed}}) {
    Source source{body};
    source.fail_after = c.fail_after;
    SecureText out;
    // std::ref makes the reads advance at and reads in this source, so the next case starts from a
    // fresh one.
    EXPECT_EQ(read_body(std::ref(source), c.limit, out, body.size()), c.result) << c.limit << " " << c.fail_after;
    if (c.result == BodyRead::Complete) {
      EXPECT_EQ(out, body);
    } else {
      // On every outcome other than Complete the output must be empty, with no partial body left
      // behind.
      EXPECT_TRUE(out.empty()) << "a refused body is not passed on in part";
    }
  }
}

}  // namespace
}  // namespace corvane::bridge
