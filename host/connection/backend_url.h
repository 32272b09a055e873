// Absolute https addresses parsed by the WHATWG URL rules, and the backend
// URL canonical form: a bare https origin equal to its own serialisation
// ("https://" + canonical host + ":" + port only when not 443, no "/").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::connection {

inline constexpr std::size_t kMaxBackendUrlUtf16Units = 2048;

struct HttpsUrl {
  std::string username;  // percent-encoded
  std::string password;  // percent-encoded
  std::string host;      // serialised: ASCII domain, dotted IPv4 or "[" IPv6 "]"
  std::optional<std::uint16_t> port;  // absent for the default port 443
  std::vector<std::string> path;      // percent-encoded segments
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  // "https://" + host + (":" + port when not 443).
  std::string origin() const;
  // "/" + segments joined by "/".
  std::string path_text() const;
  std::string href() const;
};

// Parses an absolute URL; nullopt when it does not parse or its scheme is not
// https. International host names become their ASCII form (libidn2, UTS #46
// non-transitional processing).
std::optional<HttpsUrl> parse_https_url(std::string_view input);

// The WHATWG host parser of special schemes; the serialised host or nullopt.
std::optional<std::string> parse_host(std::string_view input);

// Whether the text is in backend URL canonical form.
bool is_canonical_backend_url(std::string_view text);

}  // namespace corvane::connection
