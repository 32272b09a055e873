/*
 * Checks the HTTPS client used by the provisioning steps. It covers the allow-list of origins
 * fixed at build time, the fixed request headers, JSON and multipart bodies, and how answers and
 * failures map to result codes. Most tests send through a client built for a local test HTTPS
 * server that trusts the test CA, then read back what the server received. The last two tests run
 * the header reader and the response builder alone, without a network, so the rules for picking
 * headers and parsing bodies are checked line by line.
 */
#include "provision/http/http.h"

#include <gtest/gtest.h>

#include "service_doubles.h"

namespace corvane::provision {
namespace {

using doubles::HttpsServer;
using doubles::Reply;
using namespace std::chrono_literals;

// Options carrying the test CA certificate, so the local server's certificate is accepted.
HttpClientOptions trusting_test_ca() { return {doubles::TestCertificates::shared().ca_pem}; }

// A plain GET in which every other request field keeps its default.
HttpRequest get(const std::string& url) {
  HttpRequest request;
  request.url = url;
  return request;
}

// Reduces a result to its error code, or <ok>, so each expectation compares one string.
template <typename T>
std::string code_of(const bridge::Result<T>& result) {
  return result ? "<ok>" : result.error().code();
}

struct HttpTest : ::testing::Test {
  HttpsServer server;
  // The path in the allow-list entry is dropped and only its origin is kept, as the
  // allowed_origins check below shows.
  HttpClient client = *HttpClient::build({server.origin() + "/some/path"}, trusting_test_ca());
};

TEST_F(HttpTest, RequestsOffTheAllowListAreRefusedWithoutTraffic) {
  HttpsServer elsewhere;
  elsewhere.on("GET", "/", Reply::json(200, {{"ok", true}}));
  const std::string port = std::to_string(elsewhere.port());
  const std::string refused[] = {
      elsewhere.origin() + "/",                               // another port of the same host
      std::string("https://localhost:") + port + "/",  // same server by another name
      std::string("http://127.0.0.1:") + std::to_string(server.port()) + "/",  // not https
      std::string("https://user:pw@127.0.0.1:") + std::to_string(server.port()) + "/",
      "not a url",
  };
  // Refusal happens before connecting, so neither server sees a connection.
  for (const auto& url : refused) EXPECT_EQ(code_of(client.send(get(url))), "NOT_ALLOWED") << url;
  EXPECT_EQ(elsewhere.connections(), 0u);
  EXPECT_EQ(server.connections(), 0u);
  EXPECT_EQ(client.allowed_origins(), std::vector<std::string>{server.origin()});
  // A plain http entry makes the build itself fail.
  EXPECT_FALSE(HttpClient::build({"http://127.0.0.1/"}));
}

TEST_F(HttpTest, SendsTheFixedHeadersTheTokenAndTheJsonBody) {
  server.on("POST", "/v1/thing", Reply::json(201, {{"id", 7}}));
  HttpRequest request;
  request.method = "POST";
  request.url = server.origin() + "/v1/thing?x=1";
  request.bearer = SecureString("tok-123");
  request.headers.emplace_back("x-extra", "yes");
  request.json_body = bridge::Json{{"name", "n"}};
  const auto response = client.send(request);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 201);
  ASSERT_TRUE(response->is_json());
  EXPECT_EQ(response->json["id"], 7);
  const auto seen = server.requests().at(0);
  EXPECT_EQ(seen.target, "/v1/thing?x=1");
  // The token goes out as a bearer authorization header, and the query string reaches the server
  // unchanged.
  EXPECT_EQ(seen.header("authorization"), "Bearer tok-123");
  EXPECT_EQ(seen.header("accept"), "application/json");
  EXPECT_EQ(seen.header("content-type"), "application/json");
  EXPECT_EQ(seen.header("user-agent"), "Corvane/1.1.0");
  EXPECT_EQ(seen.header("x-extra"), "yes");
  EXPECT_EQ(seen.json(), (nlohmann::json{{"name", "n"}}));

  HttpRequest patch;
  patch.method = "PATCH";
  patch.url = server.origin() + "/v1/thing";
  patch.json_body = bridge::Json{{"a", true}};
  // No route is set for PATCH, so the test server answers 404, and the client returns that as a
  // response, not an error.
  EXPECT_EQ(client.send(patch)->status, 404);
  EXPECT_EQ(server.requests().at(1).method, "PATCH");
  // JSON bodies are sent compact, without spaces.
  EXPECT_EQ(server.requests().at(1).body, R"({"a":true})");
}

TEST_F(HttpTest, MultipartBodiesArriveAsFormData) {
  server.on("POST", "/deploy", Reply::json(200, nlohmann::json::object()));
  HttpRequest request;
  request.method = "POST";
  request.url = server.origin() + "/deploy";
  // A part with no filename or content type, then a file part; the server must see form data with
  // a boundary and the file's name.
  request.multipart.push_back({"metadata", std::nullopt, std::nullopt, {'{', '}'}});
  request.multipart.push_back({"file", "fn/index.js", "application/octet-stream", {'x', '=', '1'}});
  ASSERT_TRUE(client.send(request));
  const auto seen = server.requests().at(0);
  EXPECT_TRUE(seen.header("content-type").starts_with("multipart/form-data; boundary="));
  EXPECT_NE(seen.body.find(R"(name="file"; filename="fn/index.js")"), std::string::npos);
  EXPECT_NE(seen.body.find("x=1"), std::string::npos);
}

TEST_F(HttpTest, RedirectsAreRefusedNotFollowed) {
  // The 302 is reported as a refusal and its Location is never requested.
  server.on("GET", "/moved", Reply::text(302, "").with_header("Location", server.origin() + "/target"));
  server.on("GET", "/target", Reply::json(200, {{"ok", true}}));
  EXPECT_EQ(code_of(client.send(get(server.origin() + "/moved"))), "SUPABASE_REFUSED");
  EXPECT_TRUE(server.requests_to("GET", "/target").empty());
}

TEST_F(HttpTest, JsonIsRecognisedByMediaType) {
  struct Case {
    std::string content_type;
    bool json;
  };
  // Matching ignores case and parameters and accepts any application subtype ending in +json,
  // while text/json and application/jsonp do not count.
  const Case cases[] = {
      {"application/json", true},
      {"Application/JSON ; charset=utf-8", true},
      {"application/vnd.api+json; charset=utf-8", true},
      {"application/problem+json", true},
      {"text/json", false},
      {"application/jsonp", false},
      {"text/plain", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_json_media_type(c.content_type), c.json) << c.content_type;
    server.then("GET", "/typed", Reply::text(200, R"({"a":1})", c.content_type));
    const auto response = client.send(get(server.origin() + "/typed"));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->is_json(), c.json) << c.content_type;
    // Whatever the type, the body is also kept as text.
    EXPECT_EQ(response->body, R"({"a":1})");
  }
  // A JSON type with an unparsable body still succeeds; only the media-type flag is set.
  server.then("GET", "/typed", Reply::text(200, "{broken", "application/json"));
  const auto broken = client.send(get(server.origin() + "/typed"));
  ASSERT_TRUE(broken);
  EXPECT_TRUE(broken->json_media_type);
  EXPECT_FALSE(broken->is_json()) << "a parse failure leaves the body as text";
  EXPECT_EQ(broken->body, "{broken");
}

TEST_F(HttpTest, AnswersOverEightMebibytesAreInternal) {
  // Three queued replies: 9 MiB with a declared length, then 9 MiB with no length, read until the
  // connection closes, then exactly kMaxAnswerBytes.
  const std::string nine_mib(9 * 1024 * 1024, 'x');
  server.then("GET", "/big", Reply::text(200, nine_mib));
  Reply unannounced = Reply::text(200, nine_mib);
  // With no declared length, the size is only known as the body is read.
  unannounced.close_delimited = true;
  server.then("GET", "/big", unannounced);
  server.then("GET", "/big", Reply::text(200, std::string(kMaxAnswerBytes, 'y')));
  EXPECT_EQ(code_of(client.send(get(server.origin() + "/big"))), "INTERNAL") << "declared length";
  EXPECT_EQ(code_of(client.send(get(server.origin() + "/big"))), "INTERNAL") << "growing body";
  const auto exactly = client.send(get(server.origin() + "/big"));
  ASSERT_TRUE(exactly) << "8 MiB itself is allowed";
  EXPECT_EQ(exactly->body.size(), kMaxAnswerBytes);
}

TEST_F(HttpTest, TransportFailuresAreUnreachable) {
  // The reply is held for two seconds while the request allows only 300 ms.
  server.on("GET", "/slow", Reply::json(200, {{"ok", true}}).after(2s));
  HttpRequest slow = get(server.origin() + "/slow");
  slow.timeout = 300ms;
  EXPECT_EQ(code_of(client.send(slow)), "SUPABASE_UNREACHABLE");

  // A server whose certificate the client does not trust.
  HttpClient untrusting = *HttpClient::build({server.origin()});
  EXPECT_EQ(code_of(untrusting.send(get(server.origin() + "/slow"))), "SUPABASE_UNREACHABLE");

  std::string closed_origin;
  {
    HttpsServer gone;
    closed_origin = gone.origin();
  }
  HttpClient to_closed = *HttpClient::build({closed_origin}, trusting_test_ca());
  EXPECT_EQ(code_of(to_closed.send(get(closed_origin + "/"))), "SUPABASE_UNREACHABLE");
}

TEST_F(HttpTest, KeepsAPrintableWwwAuthenticate) {
  // Two queued challenges: one printable, and one with a control character that is not kept.
  server.then("GET", "/auth", Reply::text(401, "no").with_header("WWW-Authenticate", "Basic realm=\"stack\""));
  server.then("GET", "/auth", Reply::text(401, "no").with_header("WWW-Authenticate", "Bearer \x01"));
  const auto first = client.send(get(server.origin() + "/auth"));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 401);
  EXPECT_EQ(first->www_authenticate, "Basic realm=\"stack\"");
  const auto second = client.send(get(server.origin() + "/auth"));
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->www_authenticate);
}

TEST(AnswerHeaders, KeepTheFieldsOfTheLastAnswer) {
  struct Case {
    std::string name;
    std::vector<std::string> lines;
    std::optional<std::string> content_type;
    std::optional<std::string> www_authenticate;
  };
  // Names match in any case and values are trimmed of spaces and tabs. An interim 100 answer's
  // headers are forgotten when the final status line arrives, and a repeated field keeps its last
  // value. Lines without a colon are ignored, and an empty value is kept as an empty string.
  const Case cases[] = {
      {"trimmed, any case", {"HTTP/1.1 401 No\r\n", "content-TYPE: \tapplication/json \r\n",
                             "WWW-Authenticate:  Bearer realm=\"x\"\r\n", "\r\n"},
       "application/json", "Bearer realm=\"x\""},
      {"after an interim answer", {"HTTP/1.1 100 Continue\r\n", "Content-Type: text/plain\r\n", "\r\n",
                                   "HTTP/1.1 200 OK\r\n", "\r\n"},
       std::nullopt, std::nullopt},
      {"the last of two", {"Content-Type: text/plain\r\n", "Content-Type: application/json\r\n"}, "application/json",
       std::nullopt},
      {"unprintable challenge", {"WWW-Authenticate: Bearer \x01\r\n"}, std::nullopt, std::nullopt},
      {"no colon", {"Content-Type application/json\r\n"}, std::nullopt, std::nullopt},
      {"empty value", {"Content-Type:\r\n"}, "", std::nullopt},
  };
  for (const auto& c : cases) {
    AnswerHeaders headers;
    for (const auto& line : c.lines) headers.read_line(line);
    EXPECT_EQ(headers.content_type, c.content_type) << c.name;
    EXPECT_EQ(headers.www_authenticate, c.www_authenticate) << c.name;
  }
}

TEST(MakeResponse, ParsesJsonOnlyWhenTheMediaTypeSaysSoAndRefusesRedirects) {
  AnswerHeaders json_type;
  json_type.content_type = "application/json";
  // A JSON media type with a valid body yields parsed JSON.
  const auto parsed = make_response(200, R"({"a":[1]})", json_type);
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(parsed->is_json());
  EXPECT_EQ(parsed->json["a"][0], 1);
  const auto broken = make_response(200, "{", json_type);
  ASSERT_TRUE(broken);
  EXPECT_TRUE(broken->json_media_type);
  EXPECT_FALSE(broken->is_json());
  // With no content type the body stays text, even when it is JSON and the status is 500.
  const auto untyped = make_response(500, R"({"a":1})", AnswerHeaders{});
  ASSERT_TRUE(untyped);
  EXPECT_FALSE(untyped->is_json());
  EXPECT_EQ(untyped->body, R"({"a":1})");
  // Statuses from 300 to 399, checked at both ends, fail as refusals.
  for (const long status : {300L, 302L, 399L}) {
    const auto redirect = make_response(status, "", json_type);
    ASSERT_FALSE(redirect) << status;
    EXPECT_TRUE(redirect.error().is(bridge::ErrorCode::SupabaseRefused)) << status;
  }
}

}  // namespace
}  // namespace corvane::provision
