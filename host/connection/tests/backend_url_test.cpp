#include "connection/backend_url.h"

#include <gtest/gtest.h>

namespace corvane::connection {
namespace {

TEST(BackendUrl, CanonicalFormIsABareHttpsOriginEqualToItsSerialisation) {
  struct Case {
    std::string url;
    bool canonical;
  };
  const std::string label(60, 'a');
  std::string long_host;
  while (long_host.size() < 2048 - 8) long_host += label + ".";
  long_host.resize(2048 - 8);  // "https://" + host = 2048 code units exactly
  const Case cases[] = {
      {"https://example.com", true},
      {"https://abcdefghijklmnopqrst.supabase.co", true},
      {"https://example.com:8443", true},
      {"https://127.0.0.1", true},
      {"https://[::1]", true},
      {"https://[2001:db8::1]:8443", true},
      {"https://xn--bcher-kva.example", true},
      {"https://a_b.example", true},  // URLs allow "_" in host names
      {"https://" + long_host, true},
      {"https://" + long_host + "a", false},  // 2049 code units
      {"https://example.com/", false},
      {"https://example.com/api", false},
      {"https://example.com/?", false},
      {"HTTPS://example.com", false},
      {"Https://example.com", false},
      {"https://Example.com", false},
      {"https://example.com:443", false},
      {"https://example.com:08443", false},
      {"https://example.com:", false},
      {"https://example.com:65536", false},
      {"http://example.com", false},
      {"wss://example.com", false},
      {"https:example.com", false},
      {"https:///example.com", false},
      {"https://user@example.com", false},
      {"https://user:secret@example.com", false},
      {"https://example.com?x=1", false},
      {"https://example.com#top", false},
      {" https://example.com", false},
      {"https://example.com\n", false},
      {"https://example.com\xC2\xA0", false},       // no-break space
      {"\xEF\xBB\xBFhttps://example.com", false},    // byte-order mark
      {"https://exa mple.com", false},
      {"https://b\xC3\xBC" "cher.example", false},  // not in its ASCII form
      {"https://xn--zz.example", false},             // broken punycode
      {"https://%65xample.com", false},
      {"https://exa%00mple.com", false},
      {"https://127.1", false},
      {"https://0x7f.0.0.1", false},
      {"https://256.0.0.1", false},
      {"https://[0:0::1]", false},
      {"https://[::1]:443", false},
      {"https://[::1", false},
      {"https://example.com\\", false},
      {"https://", false},
      {"https://:8443", false},
      {"", false},
      {"example.com", false},
      {"https://bad\xFFhost.com", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_canonical_backend_url(c.url), c.canonical) << c.url;
}

TEST(BackendUrl, ParsesHttpsAddressesByTheUrlRules) {
  struct Case {
    std::string input;
    std::string origin;
    std::string path;
  };
  const Case cases[] = {
      {"https://Example.COM:443/", "https://example.com", "/"},
      {"  https://example.com/a/../\t", "https://example.com", "/"},
      {"https:\\\\example.com\\x\\.\\y", "https://example.com", "/x/y"},
      {"https://example.com/%2e%2E/a", "https://example.com", "/a"},
      {"https://example.com/a b", "https://example.com", "/a%20b"},
      {"https://example.com:0443", "https://example.com", "/"},
      {"https://[2001:DB8:0:0:1:0:0:1]", "https://[2001:db8::1:0:0:1]", "/"},
      {"https://[::ffff:192.168.0.1]/", "https://[::ffff:c0a8:1]", "/"},
      {"https://[1:0:0:2::3:0]", "https://[1::2:0:0:3:0]", "/"},
      {"https://0x7F.1", "https://127.0.0.1", "/"},
      {"https://3232235521", "https://192.168.0.1", "/"},
      {"https://0300.0250.0.1", "https://192.168.0.1", "/"},
      {"https://\xEF\xBD\x85\xEF\xBD\x98\xEF\xBD\x81\xEF\xBD\x8D\xEF\xBD\x90\xEF\xBD\x8C\xEF\xBD\x85.com",
       "https://example.com", "/"},  // full-width letters
      {"https://B\xC3\xBC" "cher.example", "https://xn--bcher-kva.example", "/"},
      {"https://fa\xC3\x9F.de", "https://xn--fa-hia.de", "/"},  // non-transitional: ß kept
      {"https://ex%61mple.com", "https://example.com", "/"},
  };
  for (const auto& c : cases) {
    const auto url = parse_https_url(c.input);
    ASSERT_TRUE(url) << c.input;
    EXPECT_EQ(url->origin(), c.origin) << c.input;
    EXPECT_EQ(url->path_text(), c.path) << c.input;
  }
}

TEST(BackendUrl, KeepsCredentialsQueryAndFragmentSoCallersCanRefuseThem) {
  const auto url = parse_https_url("https://us@er:p@ss@example.com:8443/x?q=a b#f g");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->username, "us%40er");
  EXPECT_EQ(url->password, "p%40ss");
  EXPECT_EQ(url->query, "q=a%20b");
  EXPECT_EQ(url->fragment, "f%20g");
  EXPECT_EQ(url->href(), "https://us%40er:p%40ss@example.com:8443/x?q=a%20b#f%20g");
}

TEST(BackendUrl, RefusesWhatDoesNotParse) {
  const char* inputs[] = {
      "https://1.2.3.4.5",    "https://999.1.1.1",   "https://[1:2:3:4:5:6:7:8:9]", "https://[::1::2]",
      "https://[::1.2.3]",     "https://[::01.2.3.4]", "https://a%2Fb.com",           "https://a<b.com",
      "https://x@",            "https://example.com:1:2", "ftp://example.com",
      "https://example.com:99999"};
  for (const char* input : inputs) {
    const auto url = parse_https_url(input);
    EXPECT_FALSE(url) << input << " -> " << (url ? url->href() : "");
  }
}

}  // namespace
}  // namespace corvane::connection
