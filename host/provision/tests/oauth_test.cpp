/*
 * Tests the OAuth sign-in path: judge_callback's verdict on a raw callback request, and the
 * loopback listener that answers the browser and waits for a code. It also covers PKCE and state
 * generation, the sign-in and personal-token commands, the broker's error mapping and the rule
 * that refreshes OAuth access near expiry. Raw sockets play the browser, and the state carries the
 * listener port before its first dot, which is how come_back finds where to send the callback.
 * Sign-in commands block until the callback, so tests start them with std::async and act as the
 * browser meanwhile.
 */
#include "provision/access/oauth.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "common/encoding.h"
#include "provision/access/access.h"
#include "provision/access/broker.h"
#include "provision/http/loopback_listener.h"
#include "provision_fixture.h"

namespace corvane::provision::test {
namespace {

using bridge::Answer;
using bridge::Json;
using doubles::Reply;
using namespace std::chrono_literals;

// Plays the browser: sends the bytes to the listener and reads its whole answer.
std::string browser_request(std::uint16_t port, const std::string& bytes) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A refused connection reads as "<no connection>", which the listener test uses to show the
  // socket closed once a code arrived.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return "<no connection>";
  }
  // The five-second receive timeout keeps a silent listener from hanging the test. MSG_NOSIGNAL
  // keeps a closed listener from raising SIGPIPE. Shutting the write side tells the listener no
  // more bytes come, which the cut-off request case relies on.
  timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  // Reads until the listener closes, so headers and body are both returned.
  std::string answer;
  char buffer[4096];
  ssize_t n;
  while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return answer;
}

// A minimal HTTP/1.1 GET with a Host header and the blank line that ends the head.
std::string get_line(const std::string& target) { return std::string("GET ") + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"; }

// Everything before the first CRLF, or the whole answer if it has none.
std::string status_line(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

// The state must match exactly and appear once, and the code or error must appear once, be
// non-empty and not both. Unknown parameters such as scope are ignored. Only GET on exactly
// /oauth/callback with HTTP/1.0 or 1.1 and single spaces passes; bare LF endings are accepted, a
// non-UTF-8 header byte is not. Values are percent-decoded first, so %2D matches "-". A
// 2048-character code passes and 2049 fails.
TEST(CallbackRequests, AreJudgedByTheirFirstLineAndParameters) {
  const std::string state = "50123.abcDEF-_";
  struct Case {
    std::string request;
    CallbackVerdict verdict;
  };
  const std::string code_2048(2048, 'c');
  const Case cases[] = {
      {get_line("/oauth/callback?code=abc&state=50123.abcDEF-_"), CallbackVerdict::Code},
      {get_line("/oauth/callback?state=50123.abcDEF-_&code=abc&scope=x&code_extra=1"), CallbackVerdict::Code},
      {get_line("/oauth/callback?code=abc&state=50123.abcDEF-_X"), CallbackVerdict::Bad},
      {get_line("/oauth/callback?code=abc"), CallbackVerdict::Bad},
      {get_line("/oauth/callback?code=abc&state=50123.abcDEF-_&state=50123.abcDEF-_"), CallbackVerdict::Bad},
      {get_line("/oauth/callback?code=a&code=b&state=50123.abcDEF-_"), CallbackVerdict::Bad},
      {get_line("/oauth/callback?code=abc&error=denied&state=50123.abcDEF-_"), CallbackVerdict::Bad},
      {get_line("/oauth/callback?error=access_denied&state=50123.abcDEF-_"), CallbackVerdict::ProviderError},
      {get_line("/oauth/callback?error=&state=50123.abcDEF-_"), CallbackVerdict::Bad},
      {get_line("/oauth/callback?code=&state=50123.abcDEF-_"), CallbackVerdict::Bad},
      {get_line(std::string("/oauth/callback?code=") + code_2048 + "&state=50123.abcDEF-_"), CallbackVerdict::Code},
      {get_line(std::string("/oauth/callback?code=") + code_2048 + "c&state=50123.abcDEF-_"), CallbackVerdict::Bad},
      {get_line("/oauth/callback?code=%E2%82%AC&state=50123.abcDEF%2D_"), CallbackVerdict::Code},
      {get_line("/oauth/callback"), CallbackVerdict::Bad},
      {get_line("/oauth/callbackx?code=abc&state=50123.abcDEF-_"), CallbackVerdict::Bad},
      {get_line("/other?code=abc&state=50123.abcDEF-_"), CallbackVerdict::Bad},
      {"POST /oauth/callback?code=abc&state=50123.abcDEF-_ HTTP/1.1\r\n\r\n", CallbackVerdict::Bad},
      {"GET /oauth/callback?code=abc&state=50123.abcDEF-_ HTTP/2\r\n\r\n", CallbackVerdict::Bad},
      {"GET /oauth/callback?code=abc&state=50123.abcDEF-_ HTTP/1.0\n\n", CallbackVerdict::Code},
      {"GET  /oauth/callback?code=abc&state=50123.abcDEF-_ HTTP/1.1\r\n\r\n", CallbackVerdict::Bad},
      {"GET /oauth/callback?code=abc&state=50123.abcDEF-_ HTTP/1.1\r\nX: \xff\r\n\r\n", CallbackVerdict::Bad},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(judge_callback(c.request, state).verdict, c.verdict) << c.request.substr(0, 120);
  }
  // "+" decodes to a space and %2B to a plus sign.
  EXPECT_EQ(judge_callback(get_line("/oauth/callback?code=a+b%2Bc&state=s"), "s").code.str(), "a b+c");
  EXPECT_EQ(judge_callback(get_line("/oauth/callback?code=%E2%82%AC&state=s"), "s").code.str(), "\xE2\x82\xAC");
  // One character of three bytes counts once: 2048 euro signs pass.
  std::string euros;
  for (int i = 0; i < 2048; ++i) euros += "%E2%82%AC";
  // 2048 encoded euro signs decode to 6144 bytes but 2048 characters, so the limit counts
  // characters.
  EXPECT_EQ(judge_callback(get_line(std::string("/oauth/callback?code=") + euros + "&state=s"), "s").verdict, CallbackVerdict::Code);
}

// Opens a fresh listener per test and builds a state in the port-then-dot form.
struct ListenerTest : ::testing::Test {
  std::atomic<bool> cancel{false};
  std::optional<LoopbackListener> opened;
  std::string state;

  void SetUp() override {
    auto result = LoopbackListener::open();
    ASSERT_TRUE(result);
    opened.emplace(std::move(*result));
    state = std::to_string(opened->port()) + ".nonce";
  }

  // Runs wait_for_code on its own thread so the test can play the browser against the same
  // listener; the 20-second default only bounds a failing test.
  std::future<Result<SecureString>> wait(std::chrono::milliseconds deadline = 20s) {
    return std::async(std::launch::async,
                      [this, deadline] { return opened->wait_for_code(state, cancel, deadline); });
  }
};

// Each bad request gets the same plain 400 page with no-store, no-referrer and close headers, and
// the wait keeps going. The bad requests are a wrong state, a POST, no parameters, 9000 bytes of
// junk and a head cut off before its blank line. Content-Length 12 is the size of "Bad request.".
TEST_F(ListenerTest, BadRequestsAreAnsweredAndTheWaitGoesOn) {
  EXPECT_GE(opened->port(), kMinListenerPort);
  auto result = wait();
  const std::string wrong_state = browser_request(opened->port(), get_line("/oauth/callback?code=abc&state=1.other"));
  EXPECT_EQ(status_line(wrong_state), "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(wrong_state,
            "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 12\r\n"
            "Cache-Control: no-store\r\nReferrer-Policy: no-referrer\r\nConnection: close\r\n\r\nBad request.");
  EXPECT_EQ(status_line(browser_request(opened->port(), std::string("POST /oauth/callback?code=abc&state=") + state +
                                                             " HTTP/1.1\r\n\r\n")),
            "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(status_line(browser_request(opened->port(), get_line("/oauth/callback"))), "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(status_line(browser_request(opened->port(), std::string(9000, 'a'))), "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(status_line(browser_request(opened->port(), "GET /oauth/callback?code=abc")), "HTTP/1.1 400 Bad Request")
      << "the peer closed before the blank line";
  // A zero wait shows the future is still pending after all the bad requests.
  EXPECT_EQ(result.wait_for(0ms), std::future_status::timeout) << "still waiting";

  // The good callback gets a 200 page whose 48-byte body matches Content-Length. The wait then
  // returns the code and the listener closes its socket.
  const std::string good = browser_request(opened->port(), get_line(std::string("/oauth/callback?code=the-code&state=") + state));
  EXPECT_EQ(good,
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 48\r\n"
            "Cache-Control: no-store\r\nReferrer-Policy: no-referrer\r\nConnection: close\r\n\r\n"
            "You can close this window and return to Corvane.");
  const auto code = result.get();
  ASSERT_TRUE(code);
  EXPECT_EQ(code->str(), "the-code");
  EXPECT_EQ(browser_request(opened->port(), get_line("/")), "<no connection>") << "the socket is closed";
}

// A provider error still gets the 200 done page, and then the wait ends as CANCELLED rather than
// going on.
TEST_F(ListenerTest, AProviderErrorEndsTheSignInAfterTheDonePage) {
  auto result = wait();
  const std::string page = browser_request(opened->port(), get_line(std::string("/oauth/callback?error=access_denied&state=") + state));
  EXPECT_EQ(status_line(page), "HTTP/1.1 200 OK");
  EXPECT_EQ(code_of(result.get()), "CANCELLED");
}

// Setting the shared cancel flag ends a running wait within five seconds; the 50 ms sleep lets the
// wait start first. A second listener shows that a 300 ms deadline with no callback also ends as
// CANCELLED.
TEST_F(ListenerTest, CancelAndDeadlineEndTheWait) {
  auto result = wait();
  std::this_thread::sleep_for(50ms);
  cancel = true;
  ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(code_of(result.get()), "CANCELLED");

  cancel = false;
  auto other = LoopbackListener::open();
  ASSERT_TRUE(other);
  EXPECT_EQ(code_of(other->wait_for_code("x", cancel, 300ms)), "CANCELLED");
}

// The verifier is 43 characters and the challenge is the base64url SHA-256 of its text. The state
// for port 50000 is "50000." plus 43 characters, 49 in all.
TEST(Pkce, ChallengeIsTheDigestOfTheVerifierText) {
  const auto pkce = make_pkce();
  ASSERT_TRUE(pkce);
  EXPECT_EQ(pkce->verifier.str().size(), 43u);
  EXPECT_EQ(pkce->challenge, base64url_encode(sha256(as_bytes(pkce->verifier.view()))));
  const auto state = make_oauth_state(50000);
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->starts_with("50000."));
  EXPECT_EQ(state->size(), 6u + 43u);
}

// --- Sign-in through the commands ---

std::string query_param(const std::string& url, const std::string& name) {
  // Matches only after "?" or "&", so a name that is the tail of another name is not taken. The
  // value runs to the next "&" or, when find gives npos, to the end, and is form-decoded. An
  // absent parameter reads as "<absent>".
  const std::string key = name + "=";
  std::size_t at = url.find(std::string("?") + key);
  if (at == std::string::npos) at = url.find(std::string("&") + key);
  if (at == std::string::npos) return "<absent>";
  const std::size_t start = at + 1 + key.size();
  return form_decode(url.substr(start, url.find('&', start) - start));
}

struct SignInTest : ProvisionFixture {
  // The authorize address the host opened, once it has.
  std::string opened_url() {
    // Polls the opener for up to 500 × 10 ms, five seconds, and strips "uri:" from the latest
    // entry; an empty result means nothing was opened.
    for (int i = 0; i < 500; ++i) {
      const auto opened = opener->opened();
      if (!opened.empty()) return opened.back().substr(std::string("uri:").size());
      std::this_thread::sleep_for(10ms);
    }
    return "";
  }
  // provision_oauth_begin blocks until the callback arrives or the wait ends, so it runs on
  // another thread.
  std::future<Answer> begin() {
    return std::async(std::launch::async, [this] { return call("provision_oauth_begin"); });
  }
  // Sends the browser back with the code, as the broker's callback page would.
  std::string come_back(const std::string& url, const std::string& query_tail) {
    // The port is the number before the first dot of the state; the state is form-encoded again
    // because it goes back into a query.
    const std::string state_value = query_param(url, "state");
    const auto port = static_cast<std::uint16_t>(std::stoi(state_value.substr(0, state_value.find('.'))));
    return browser_request(port, get_line(std::string("/oauth/callback?") + query_tail + std::string("&state=") + form_encode(state_value)));
  }
};

// Checks the authorize address parameters, then completes the sign-in. The answer lists
// organisations, with the id-only entry given its id as slug. The broker receives the code, the
// same redirect address and a verifier whose digest matches the challenge sent earlier.
TEST_F(SignInTest, OAuthSignInExchangesVerifiesAndKeepsTheAccessInMemory) {
  api.accept_token("access-1");
  api.set_organizations(Json::parse(R"([{"slug":"acme","name":"Acme"},{"id":"org-2","name":"Second"}])"));
  auto answer = begin();
  const std::string url = opened_url();
  ASSERT_TRUE(url.starts_with("https://auth.example.test/oauth/authorize?prompt=consent&client_id="));
  EXPECT_EQ(query_param(url, "client_id"), settings().oauth_client_id);
  EXPECT_EQ(query_param(url, "redirect_uri"), broker.base() + "/supabase/callback");
  EXPECT_EQ(query_param(url, "response_type"), "code");
  EXPECT_EQ(query_param(url, "code_challenge_method"), "S256");
  EXPECT_EQ(status_line(come_back(url, "code=auth-code")), "HTTP/1.1 200 OK");

  const Answer result = answer.get();
  ASSERT_EQ(result.kind, Answer::Kind::Json) << result.body;
  EXPECT_EQ(Json::parse(result.body),
            Json::parse(R"({"organizations":[{"slug":"acme","name":"Acme"},{"slug":"org-2","name":"Second"}]})"));
  const auto exchange = broker.exchanges().at(0).json();
  EXPECT_EQ(exchange["code"], "auth-code");
  EXPECT_EQ(exchange["redirectUri"], broker.base() + "/supabase/callback");
  const std::string verifier = exchange["codeVerifier"];
  EXPECT_EQ(query_param(url, "code_challenge"), base64url_encode(sha256(as_bytes(verifier))));

  // With no saved set-up state, the access goes into the in-memory slot. It holds the tokens the
  // test broker issues and an expiry one hour after kStartTime.
  EXPECT_FALSE(std::filesystem::exists(state_file())) << "no set-up state: the access stays in memory";
  auto held = state->take_slot_access();
  ASSERT_TRUE(held);
  EXPECT_EQ(held->kind, AccessKind::OAuth);
  EXPECT_EQ(held->access_token.str(), "access-1");
  EXPECT_EQ(held->refresh_token->str(), "refresh-1");
  EXPECT_EQ(held->expires_at, kStartTime + 3600);
}

// After provision_start has saved a state, the access goes into that state and the SupabaseAccess
// step is marked done. The slot stays empty.
TEST_F(SignInTest, SignInWithASavedStateStoresTheAccessThere) {
  ASSERT_EQ(code_of(call("provision_start")), "<ok>");
  auto answer = begin();
  come_back(opened_url(), "code=auth-code");
  ASSERT_EQ(answer.get().kind, Answer::Kind::Json);
  const SetupState s = saved();
  ASSERT_TRUE(s.supabase_access);
  EXPECT_EQ(s.supabase_access->access_token.str(), "access-1");
  EXPECT_EQ(s.completed_steps, std::vector<ProvisionStep>{ProvisionStep::SupabaseAccess});
  EXPECT_FALSE(state->slot_holds_access());
}

// Cancelling answers null and ends the waiting begin as CANCELLED, and no code is exchanged.
TEST_F(SignInTest, CancelEndsAWaitingSignIn) {
  auto answer = begin();
  ASSERT_FALSE(opened_url().empty());
  EXPECT_EQ(call("provision_oauth_cancel").body, "null");
  ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(code_of(answer.get()), "CANCELLED");
  EXPECT_TRUE(broker.exchanges().empty());
}

// A refused exchange passes OAUTH_REFUSED through. When the API accepts only another token, the
// organisation check fails with SUPABASE_REFUSED and nothing is kept. An opener that fails makes
// begin answer INTERNAL.
TEST_F(SignInTest, NothingIsStoredWhenTheExchangeOrTheCheckFails) {
  broker.server().then("POST", broker.exchange_path(), Reply::json(400, {{"error", {{"code", "OAUTH_REFUSED"}}}}));
  auto refused = begin();
  come_back(opened_url(), "code=auth-code");
  EXPECT_EQ(code_of(refused.get()), "OAUTH_REFUSED");

  api.accept_token("someone-else");
  auto unverified = begin();
  // Waits for the second sign-in to open its address, so opened_url returns the new state and not
  // the first sign-in's.
  for (int i = 0; i < 500 && opener->opened().size() < 2; ++i) std::this_thread::sleep_for(10ms);
  come_back(opened_url(), "code=auth-code");
  EXPECT_EQ(code_of(unverified.get()), "SUPABASE_REFUSED");
  EXPECT_FALSE(state->slot_holds_access());

  opener->set_succeed(false);
  EXPECT_EQ(code_of(call("provision_oauth_begin")), "INTERNAL");
}

// A well-formed but wrong token is checked against the API and refused. Empty or blank tokens, and
// tokens with an inner space or control byte, are NOT_ALLOWED without any request. Surrounding
// whitespace is trimmed before the check, and the personal token is held without a refresh token.
TEST_F(SignInTest, PersonalTokenIsCheckedThenStored) {
  api.accept_token("sbp_0123456789");
  api.set_organizations(Json::parse(R"([{"slug":"acme","name":"Acme"}])"));
  EXPECT_EQ(code_of(call("provision_use_access_token", {{"token", "sbp_wrong"}})), "SUPABASE_REFUSED");
  EXPECT_FALSE(state->slot_holds_access());
  const auto requests_before = api.server().requests().size();
  for (const char* bad : {"", "   ", "sbp x", "sbp\x01x"}) {
    EXPECT_EQ(code_of(call("provision_use_access_token", {{"token", bad}})), "NOT_ALLOWED") << bad;
  }
  EXPECT_EQ(api.server().requests().size(), requests_before);

  const Answer ok = call("provision_use_access_token", {{"token", " sbp_0123456789\n"}});
  ASSERT_EQ(ok.kind, Answer::Kind::Json) << ok.body;
  EXPECT_EQ(Json::parse(ok.body)["organizations"][0]["slug"], "acme");
  auto held = state->take_slot_access();
  ASSERT_TRUE(held);
  EXPECT_EQ(held->kind, AccessKind::PersonalToken);
  EXPECT_EQ(held->access_token.str(), "sbp_0123456789");
  EXPECT_FALSE(held->refresh_token);
}

// --- The broker and the refresh rule ---

TEST_F(ProvisionFixture, BrokerErrorsAreMapped) {
  // Replies are queued in order, one per refresh. An HTML 503 means busy, while a JSON 503, a 502
  // or a redirect means unreachable. A 429 is busy unless its code is RATE_LIMITED; other known
  // codes pass through and unknown ones become INTERNAL. Success needs status 200, a whole
  // positive expiresIn and an access token that is neither empty nor 16385 characters; a ten-year
  // expiresIn is accepted.
  struct Case {
    Reply reply;
    std::string code;
  };
  const Case cases[] = {
      {Reply::text(503, "<html>busy</html>", "text/html"), "BROKER_BUSY"},
      {Reply::json(503, {{"error", {{"code", "X"}}}}), "BROKER_UNREACHABLE"},
      {Reply::text(502, "bad gateway"), "BROKER_UNREACHABLE"},
      {Reply::json(429, {{"error", {{"code", "X"}}}}), "BROKER_BUSY"},
      {Reply::json(400, {{"error", {{"code", "BAD_REQUEST"}}}}), "BAD_REQUEST"},
      {Reply::json(429, {{"error", {{"code", "RATE_LIMITED"}}}}), "RATE_LIMITED"},
      {Reply::json(409, {{"error", {{"code", "SETUP_DONE"}}}}), "SETUP_DONE"},
      {Reply::json(400, {{"error", {{"code", "SOMETHING_ELSE"}}}}), "INTERNAL"},
      {Reply::text(302, "").with_header("Location", "https://elsewhere.test/"), "BROKER_UNREACHABLE"},
      {Reply::json(200, {{"ok", true}, {"expiresIn", 0}, {"accessToken", "a"}, {"refreshToken", "r"}}), "INTERNAL"},
      {Reply::json(200, {{"ok", true}, {"expiresIn", 60.5}, {"accessToken", "a"}, {"refreshToken", "r"}}), "INTERNAL"},
      {Reply::json(200, {{"ok", true}, {"expiresIn", 60}, {"accessToken", ""}, {"refreshToken", "r"}}), "INTERNAL"},
      {Reply::json(200, {{"ok", true}, {"expiresIn", 60}, {"accessToken", std::string(16385, 'a')}, {"refreshToken", "r"}}),
       "INTERNAL"},
      {Reply::json(201, {{"ok", true}, {"expiresIn", 60}, {"accessToken", "a"}, {"refreshToken", "r"}}), "INTERNAL"},
      {Reply::json(200, {{"ok", true}, {"expiresIn", 315360000}, {"accessToken", "a"}, {"refreshToken", "r"}}), "<ok>"},
  };
  for (const auto& c : cases) broker.server().then("POST", broker.exchange_path(), c.reply);
  HttpClient client = *state->new_client({broker.base()});
  Broker b(client, state->settings());
  for (const auto& c : cases) EXPECT_EQ(code_of(b.refresh(SecureString("r0"))), c.code) << c.reply.body;
}

// A refresh happens when less than 120 seconds remain: 119 s and an already expired token refresh,
// while 120 s and 121 s do not, so two refreshes in all. A refresh sends the old refresh token and
// stores an expiry one hour after kStartTime.
TEST_F(ProvisionFixture, AccessIsRefreshedWithinTwoMinutesOfItsExpiry) {
  struct Case {
    std::int64_t expires_in;
    bool refreshed;
  };
  const Case cases[] = {{119, true}, {121, false}, {120, false}, {-30, true}};
  HttpClient client = *state->new_client({broker.base()});
  for (const auto& c : cases) {
    std::optional<SupabaseAccess> access = oauth_access("old", "old-refresh", kStartTime + c.expires_in);
    bool refreshed = false;
    const auto token = usable_token(*state, client, access, refreshed);
    ASSERT_TRUE(token) << c.expires_in;
    EXPECT_EQ(refreshed, c.refreshed) << c.expires_in;
    EXPECT_EQ(token->str() == "old", !c.refreshed) << c.expires_in;
    if (c.refreshed) {
      EXPECT_EQ(access->expires_at, kStartTime + 3600);
      EXPECT_EQ(broker.refreshes().back().json()["refreshToken"], "old-refresh");
    }
  }
  EXPECT_EQ(broker.refreshes().size(), 2u);

  // A personal token is returned even when its expiry has passed.
  std::optional<SupabaseAccess> personal = SupabaseAccess{AccessKind::PersonalToken, SecureString("p"), {}, kStartTime};
  bool refreshed = false;
  EXPECT_EQ(code_of(usable_token(*state, client, personal, refreshed)), "<ok>") << "personal tokens never refresh";

  // An expiring OAuth access without a refresh token, or no access at all, needs signing in again.
  std::optional<SupabaseAccess> no_refresh = SupabaseAccess{AccessKind::OAuth, SecureString("a"), {}, kStartTime};
  EXPECT_EQ(code_of(usable_token(*state, client, no_refresh, refreshed)), "SUPABASE_ACCESS_NEEDED");
  std::optional<SupabaseAccess> none;
  EXPECT_EQ(code_of(usable_token(*state, client, none, refreshed)), "SUPABASE_ACCESS_NEEDED");

  // Two queued broker failures: OAUTH_REFUSED becomes SUPABASE_ACCESS_NEEDED while a 503 stays
  // BROKER_BUSY, and neither alters the held access.
  broker.server().then("POST", broker.exchange_path(), Reply::json(400, {{"error", {{"code", "OAUTH_REFUSED"}}}}));
  broker.server().then("POST", broker.exchange_path(), Reply::text(503, "busy"));
  std::optional<SupabaseAccess> stale = oauth_access("a", "r", kStartTime);
  EXPECT_EQ(code_of(usable_token(*state, client, stale, refreshed)), "SUPABASE_ACCESS_NEEDED");
  EXPECT_EQ(code_of(usable_token(*state, client, stale, refreshed)), "BROKER_BUSY");
  EXPECT_EQ(stale->access_token.str(), "a") << "a failed refresh changes nothing";
}

// Listing with 119 s left refreshes first, saves the new tokens to the state file and sends the
// new token to the API. Moving the clock to 121 s before the new expiry lists again without a
// second refresh.
TEST_F(ProvisionFixture, ListingProjectsRefreshesAndSavesTheAccessFirst) {
  SetupState s;
  s.supabase_access = oauth_access("old-access", "old-refresh", kStartTime + 119);
  s.completed_steps = {ProvisionStep::SupabaseAccess};
  save(s);
  api.accept_token("access-1");
  ASSERT_EQ(call("provision_list_projects").kind, Answer::Kind::Json);
  const SetupState after = saved();
  EXPECT_EQ(after.supabase_access->access_token.str(), "access-1");
  EXPECT_EQ(after.supabase_access->refresh_token->str(), "refresh-1");
  EXPECT_EQ(after.supabase_access->expires_at, kStartTime + 3600);
  EXPECT_EQ(api.server().requests().at(0).bearer(), "access-1");

  clock->store(kStartTime + 3600 - 121);
  ASSERT_EQ(call("provision_list_projects").kind, Answer::Kind::Json);
  EXPECT_EQ(broker.refreshes().size(), 1u) << "121 s left: no refresh";
}

}  // namespace
}  // namespace corvane::provision::test
