/*
 * Parses absolute https addresses and decides whether a text is a canonical backend URL.
 * parse_https_url removes surrounding control bytes and embedded tabs and newlines, checks the
 * scheme, then splits userinfo, host, port, path, query and fragment. Each part is percent-encoded
 * with its own encode set. Hosts go through parse_host: bracketed text is parsed and re-serialised
 * as IPv6, and other text is percent-decoded and passed to domain_to_ascii, which uses libidn2 for
 * non-ASCII or punycode names. A name that ends in a number is then read as IPv4.
 * is_canonical_backend_url accepts a candidate only when it equals the origin that this parse
 * serialises back.
 */
#include "connection/backend_url.h"

#include <array>
#include <cstdint>
#include <memory>

#include <idn2.h>

#include "common/utf8.h"

namespace corvane::connection {
namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// The result always has at least one part, and empty parts are kept. "a..b." gives "a", "", "b",
// "", and ends_in_a_number and parse_ipv4 rely on that trailing empty part.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

// Percent-encode sets, byte by byte (every non-ASCII byte is encoded).
enum class EncodeSet { Fragment, SpecialQuery, Path, Userinfo };

// Bytes outside printable ASCII are always encoded, so each byte of a multi-byte character is
// escaped separately. The Path set is the query characters plus ?^`{}, and Userinfo adds more to
// Path. SpecialQuery is the query characters plus the single quote. Fragment is a separate small
// set.
bool in_encode_set(std::uint8_t b, EncodeSet set) {
  if (b < 0x20 || b > 0x7E) return true;
  const char c = static_cast<char>(b);
  if (set == EncodeSet::Fragment) return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
  const bool query = c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
  if (set == EncodeSet::SpecialQuery) return query || c == '\'';
  const bool path = query || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
  if (set == EncodeSet::Path) return path;
  return path || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' || c == '\\' ||
         c == ']' || c == '|';
}

// For example, "é" arrives as bytes C3 and A9 and becomes "%C3%A9". A space in the Path set
// becomes "%20", and hex digits are written in capitals.
void append_encoded(std::string& out, char c, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const auto b = static_cast<std::uint8_t>(c);
  if (!in_encode_set(b, set)) {
    out += c;
    return;
  }
  out += '%';
  out += kHex[b >> 4];
  out += kHex[b & 15];
}

std::string encode(std::string_view text, EncodeSet set) {
  std::string out;
  for (char c : text) append_encoded(out, c, set);
  return out;
}

// A '%' that is not followed by two hex digits is copied unchanged, so "%41b" becomes "Ab" and
// "%4" stays "%4". The decoded bytes may not be UTF-8, and parse_host checks that afterwards.
std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// --- IPv4 -------------------------------------------------------------------

constexpr std::uint64_t kTooLarge = (1ull << 32) + 1;

// Decimal, octal ("0" prefix) or hexadecimal ("0x" prefix); values beyond
// 2^32 are clamped, which is enough to refuse them.
std::optional<std::uint64_t> ipv4_number(std::string_view text) {
  // "0x" alone becomes hexadecimal with no digits and gives 0. "0" alone has one character, stays
  // decimal and also gives 0. "017" is octal 15 and "0x7f" is 127.
  if (text.empty()) return std::nullopt;
  unsigned radix = 10;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    radix = 16;
    text.remove_prefix(2);
  } else if (text.size() >= 2 && text[0] == '0') {
    radix = 8;
    text.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : text) {
    const int digit = hex_value(c);
    if (digit < 0 || static_cast<unsigned>(digit) >= radix) return std::nullopt;
    // Clamping at 2^32 + 1 keeps value * radix from overflowing 64 bits. A clamped value still
    // fails every size limit in parse_ipv4.
    value = std::min(kTooLarge, value * radix + static_cast<unsigned>(digit));
  }
  return value;
}

bool ends_in_a_number(std::string_view domain) {
  auto parts = split(domain, '.');
  // One trailing empty label, as in "1.2.3.4.", is ignored. Text made only of dots keeps an empty
  // last label, which never counts as a number.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty()) {
    bool digits = true;
    for (char c : last) digits = digits && is_ascii_digit(c);
    // A label made only of digits counts even when its value is too large. parse_ipv4 then refuses
    // it, so such a host fails instead of being kept as a domain.
    if (digits) return true;
  }
  return ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view domain) {
  auto parts = split(domain, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (const auto part : parts) {
    const auto number = ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // With k numbers, the last one fills the remaining 5 - k bytes. When k is 1, a single number
  // below 2^32 is the whole address.
  if (numbers.back() >= (1ull << (8 * (5 - numbers.size())))) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string((address >> 24) & 255) + "." + std::to_string((address >> 16) & 255) + "." +
         std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

// --- IPv6 -------------------------------------------------------------------

using Ipv6 = std::array<std::uint16_t, 8>;

// Reads exactly four dotted decimal numbers up to the end of the input, each at most 255, with no
// leading zeros. It packs two numbers into each 16-bit piece, moving on to the next piece after
// the second and the fourth.
bool parse_embedded_ipv4(std::string_view input, std::size_t& p, Ipv6& address, int& piece) {
  int numbers_seen = 0;
  while (p < input.size()) {
    int value = -1;
    if (numbers_seen > 0) {
      if (input[p] != '.' || numbers_seen >= 4) return false;
      ++p;
    }
    if (p >= input.size() || !is_ascii_digit(input[p])) return false;
    while (p < input.size() && is_ascii_digit(input[p])) {
      const int digit = input[p] - '0';
      if (value == -1) {
        value = digit;
      } else if (value == 0) {
        // A number that starts with 0 and has more digits, such as "01", is refused.
        return false;
      } else {
        value = value * 10 + digit;
      }
      if (value > 255) return false;
      ++p;
    }
    address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + value);
    ++numbers_seen;
    if (numbers_seen == 2 || numbers_seen == 4) ++piece;
  }
  return numbers_seen == 4;
}

std::optional<Ipv6> parse_ipv6(std::string_view input) {
  Ipv6 address{};
  int piece = 0;
  // compress is the index of the piece where the "::" gap starts, or -1 when there is none.
  int compress = -1;
  std::size_t p = 0;
  const std::size_t n = input.size();
  if (p < n && input[p] == ':') {
    // A single leading ':' is refused. A leading "::" sets compress to 1 and leaves piece 0 as
    // zero.
    if (p + 1 >= n || input[p + 1] != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (p < n) {
    if (piece == 8) return std::nullopt;
    if (input[p] == ':') {
      // A second "::" is refused.
      if (compress != -1) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // At most four hex digits are read. A fifth digit is left at p and fails the separator check
    // below.
    while (length < 4 && p < n && hex_value(input[p]) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_value(input[p]));
      ++p;
      ++length;
    }
    // The digits before a '.' are read again as the start of dotted decimal, which needs two free
    // pieces, so piece must be at most 6.
    if (p < n && input[p] == '.') {
      if (length == 0) return std::nullopt;
      p -= length;
      if (piece > 6) return std::nullopt;
      if (!parse_embedded_ipv4(input, p, address, piece)) return std::nullopt;
      break;
    }
    if (p < n && input[p] == ':') {
      ++p;
      // A single ':' at the end of the input is refused.
      if (p >= n) return std::nullopt;
    } else if (p < n) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress != -1) {
    // The pieces written after the gap are swapped to the end. For "1::2", compress is 2 and piece
    // is 3, so address[7] is swapped with address[2], giving 1,0,0,0,0,0,0,2.
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialise_ipv6(const Ipv6& address) {
  // The first longest run of two or more zero pieces is compressed.
  int compress = -1;
  // Starting best at 1 means only runs of two or more zeros are compressed. The strict comparison
  // keeps the first of several equal runs.
  int best = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = (j == i) ? i + 1 : j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore_zero = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore_zero && address[i] == 0) continue;
    ignore_zero = false;
    if (compress == i) {
      // The previous piece has already written its ':', so [1,0,0,0,0,0,0,2] serialises as
      // "[1::2]". A gap at the start writes "::" instead, so all zeros but the last piece give
      // "[::1]".
      out += (i == 0) ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    std::string piece;
    std::uint16_t v = address[i];
    // Hex is lower-case without leading zeros. The do-while writes "0" for a zero piece that is
    // not compressed.
    do {
      piece.insert(piece.begin(), kHex[v & 15]);
      v = static_cast<std::uint16_t>(v >> 4);
    } while (v != 0);
    out += piece;
    if (i != 7) out += ':';
  }
  return out + "]";
}

// --- Domains ----------------------------------------------------------------

bool is_forbidden_domain_code_point(char c) {
  const auto b = static_cast<std::uint8_t>(c);
  // Control bytes, space and DEL are forbidden, as well as the punctuation listed below.
  if (b <= 0x20 || b == 0x7F) return true;
  switch (c) {
    case '#': case '%': case '/': case ':': case '<': case '>': case '?': case '@':
    case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

struct Idn2Free {
  void operator()(char* p) const { idn2_free(p); }
};

// UTS #46 ToASCII as URLs use it (not strict). ASCII names without a
// punycode label are only lower-cased; the others go through libidn2.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  // An embedded NUL would cut short the C string passed to libidn2.
  if (domain.find('\0') != std::string::npos) return std::nullopt;
  bool ascii = true;
  for (char c : domain) ascii = ascii && static_cast<std::uint8_t>(c) < 0x80;
  bool punycode = false;
  // Matching is case-insensitive, so an "XN--" label is also sent through libidn2 to be checked.
  for (const auto label : split(domain, '.')) punycode = punycode || iequals(label.substr(0, 4), "xn--");

  std::string result;
  if (ascii && !punycode) {
    result = ascii_lowercase(domain);
  } else {
    char* raw = nullptr;
    const int rc = idn2_to_ascii_8z(domain.c_str(), &raw, IDN2_NONTRANSITIONAL);
    // The buffer is owned before rc is checked, so it is released on every return path.
    std::unique_ptr<char, Idn2Free> output(raw);
    if (rc != IDN2_OK || !output) return std::nullopt;
    result = output.get();
  }
  if (result.empty()) return std::nullopt;
  // Results of either path are refused if they are empty or contain a forbidden or non-ASCII byte.
  for (char c : result) {
    if (is_forbidden_domain_code_point(c) || static_cast<std::uint8_t>(c) >= 0x80) return std::nullopt;
  }
  return result;
}

bool is_single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  // The percent-encoded dot matches in either case, so ".%2E" is also a double dot.
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

// present stays false for empty or invalid text, which lets the caller tell "host:" apart from
// "host:x". The clamp at 70000 avoids overflow, so "08080" gives 8080 and "99999999999" is
// refused.
std::optional<std::uint16_t> parse_port(std::string_view text, bool& present) {
  present = false;
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (!is_ascii_digit(c)) return std::nullopt;
    value = std::min<std::uint32_t>(value * 10 + static_cast<std::uint32_t>(c - '0'), 70000);
  }
  if (value > 65535) return std::nullopt;
  present = true;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::string HttpsUrl::origin() const {
  std::string out = "https://" + host;
  if (port) out += ":" + std::to_string(*port);
  return out;
}

std::string HttpsUrl::path_text() const {
  std::string out;
  for (const auto& segment : path) out += "/" + segment;
  return out;
}

std::string HttpsUrl::href() const {
  std::string out = "https://";
  // The "@" is written when either part is present. An empty password adds no ':'.
  if (!username.empty() || !password.empty()) {
    out += username;
    if (!password.empty()) out += ":" + password;
    out += "@";
  }
  out += host;
  if (port) out += ":" + std::to_string(*port);
  out += path_text();
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::optional<std::string> parse_host(std::string_view input) {
  if (!input.empty() && input.front() == '[') {
    // A '[' without a closing ']' is refused, and so is "[" on its own.
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return serialise_ipv6(*address);
  }
  const std::string domain = percent_decode(input);
  if (!text::decode_utf8(domain)) return std::nullopt;
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  // A name whose last label is a number must be an IPv4 address. "example.123" therefore fails
  // instead of being kept as a domain.
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

std::optional<HttpsUrl> parse_https_url(std::string_view raw) {
  if (!text::decode_utf8(raw)) return std::nullopt;
  std::size_t begin = 0;
  std::size_t end = raw.size();
  while (begin < end && static_cast<std::uint8_t>(raw[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<std::uint8_t>(raw[end - 1]) <= 0x20) --end;
  std::string in;
  for (char c : raw.substr(begin, end - begin)) {
    if (c != '\t' && c != '\n' && c != '\r') in += c;
  }

  // Scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
  if (in.empty() || !is_ascii_alpha(in[0])) return std::nullopt;
  std::size_t p = 1;
  while (p < in.size() && (is_ascii_alpha(in[p]) || is_ascii_digit(in[p]) || in[p] == '+' || in[p] == '-' ||
                           in[p] == '.')) {
    ++p;
  }
  // The scheme is compared in lower case, so "HTTPS:" is accepted and every other scheme is
  // refused.
  if (p >= in.size() || in[p] != ':' || ascii_lowercase(std::string_view(in).substr(0, p)) != "https") {
    return std::nullopt;
  }
  ++p;
  // A special scheme ignores any run of slashes and backslashes before the authority.
  while (p < in.size() && (in[p] == '/' || in[p] == '\\')) ++p;

  HttpsUrl url;
  std::size_t authority_end = in.find_first_of("/\\?#", p);
  if (authority_end == std::string::npos) authority_end = in.size();
  std::string_view authority = std::string_view(in).substr(p, authority_end - p);
  // The last '@' separates the userinfo from the host. Earlier '@' characters stay in the userinfo
  // and are encoded as "%40". The first ':' splits the username from the password.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    const auto colon = userinfo.find(':');
    url.username = encode(userinfo.substr(0, colon), EncodeSet::Userinfo);
    if (colon != std::string_view::npos) url.password = encode(userinfo.substr(colon + 1), EncodeSet::Userinfo);
    authority.remove_prefix(at + 1);
    if (authority.empty()) return std::nullopt;
  }

  // Host, then an optional port after the first ":" outside brackets.
  std::size_t host_end = authority.size();
  bool in_brackets = false;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') in_brackets = true;
    if (authority[i] == ']') in_brackets = false;
    // A ':' inside brackets belongs to an IPv6 address, so the port search skips it.
    if (authority[i] == ':' && !in_brackets) {
      host_end = i;
      break;
    }
  }
  const std::string_view host_text = authority.substr(0, host_end);
  if (host_text.empty()) return std::nullopt;
  auto host = parse_host(host_text);
  if (!host) return std::nullopt;
  url.host = std::move(*host);
  if (host_end < authority.size()) {
    const std::string_view port_text = authority.substr(host_end + 1);
    bool present = false;
    const auto port = parse_port(port_text, present);
    if (!port_text.empty() && !present) return std::nullopt;
    if (present && *port != 443) url.port = *port;
  }

  // Path segments, with "." and ".." (also percent-encoded) resolved.
  p = authority_end;
  // Only the one slash that opens the path is skipped. Any further slash starts another segment.
  if (p < in.size() && (in[p] == '/' || in[p] == '\\')) ++p;
  std::string buffer;
  for (;; ++p) {
    const bool at_end = p >= in.size();
    const char c = at_end ? '\0' : in[p];
    if (at_end || c == '/' || c == '\\' || c == '?' || c == '#') {
      const bool slash = !at_end && (c == '/' || c == '\\');
      if (is_double_dot(buffer)) {
        if (!url.path.empty()) url.path.pop_back();
        // A dot segment at the end leaves an empty last segment, so "/a/.." gives [""] and the
        // path still ends in "/".
        if (!slash) url.path.emplace_back();
      } else if (is_single_dot(buffer)) {
        if (!slash) url.path.emplace_back();
      } else {
        url.path.push_back(buffer);
      }
      buffer.clear();
      if (!slash) break;
    } else {
      append_encoded(buffer, c, EncodeSet::Path);
    }
  }
  if (p < in.size() && in[p] == '?') {
    const std::size_t hash = in.find('#', p + 1);
    const std::size_t stop = hash == std::string::npos ? in.size() : hash;
    // The query runs up to the first '#' after the '?', and it is present even when empty.
    url.query = encode(std::string_view(in).substr(p + 1, stop - p - 1), EncodeSet::SpecialQuery);
    p = stop;
  }
  if (p < in.size() && in[p] == '#') url.fragment = encode(std::string_view(in).substr(p + 1), EncodeSet::Fragment);
  return url;
}

bool is_canonical_backend_url(std::string_view candidate) {
  const auto points = text::decode_utf8(candidate);
  if (!points) return false;
  const std::size_t units = text::utf16_length(*points);
  // A length is counted in UTF-16 units, from 1 to kMaxBackendUrlUtf16Units.
  if (units == 0 || units > kMaxBackendUrlUtf16Units) return false;
  for (const auto& point : *points) {
    // White space, U+FEFF, '?' and '#' are refused anywhere in the text, before parsing.
    if (text::is_white_space(point.value) || point.value == 0xFEFF || point.value == '?' || point.value == '#') {
      return false;
    }
  }
  const auto url = parse_https_url(candidate);
  if (!url || !url->username.empty() || !url->password.empty()) return false;
  if (url->path_text() != "/" || url->query || url->fragment) return false;
  return candidate == url->origin();
}

}  // namespace corvane::connection
