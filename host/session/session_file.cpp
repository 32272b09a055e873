/*
 * Turns the session store into the compact JSON text that is sealed into the session file, and
 * back. serialize walks the map in the byte order of its keys and writes each key and value with
 * append_json_string, which escapes them and rejects invalid UTF-8. parse runs Reader over the
 * opened plaintext: it accepts only an object of string members, decodes escapes with append_utf8
 * and checks raw bytes with next_code_point. Keys are plain std::string, so the reader and
 * wipe_store overwrite them with wipe_string when dropping them, and a failed parse wipes what it
 * had read.
 */
#include "session/session_file.h"

namespace corvane::session {
namespace {

void append(SecureBytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

// These bytes are copied verbatim into a JSON string: printable ASCII including DEL (0x7F), but
// not the quote or the backslash, which need escapes.
bool plain_ascii(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

// Returns false, leaving out partly written, as soon as next_code_point rejects a byte sequence;
// this is how serialize detects text that is not valid UTF-8.
bool append_json_string(SecureBytes& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t at = 0;
  while (at < text.size()) {
    // Runs of printable ASCII are copied as they are, in one go.
    std::size_t run = at;
    while (run < text.size() && plain_ascii(static_cast<unsigned char>(text[run]))) ++run;
    if (run > at) {
      append(out, text.substr(at, run - at));
      at = run;
      continue;
    }
    const std::size_t start = at;
    // Reached only for a quote, a backslash, a control character or a byte of 0x80 and above;
    // next_code_point moves at past the whole sequence.
    const auto cp = next_code_point(text, at);
    if (!cp) return false;
    switch (*cp) {
      case '"': append(out, "\\\""); break;
      case '\\': append(out, "\\\\"); break;
      case '\n': append(out, "\\n"); break;
      case '\r': append(out, "\\r"); break;
      case '\t': append(out, "\\t"); break;
      case '\b': append(out, "\\b"); break;
      case '\f': append(out, "\\f"); break;
      default:
        if (*cp < 0x20) {
          const char escaped[] = {'\\', 'u', '0', '0', kHex[(*cp >> 4) & 0xF], kHex[*cp & 0xF]};
          append(out, std::string_view(escaped, sizeof escaped));
        } else {
          // Code points from U+0080 up, C1 controls such as U+0085 included, are copied as their
          // original, already validated bytes.
          append(out, text.substr(start, at - start));
        }
    }
  }
  out.push_back('"');
  return true;
}

void append_utf8(SecureBytes& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<std::uint8_t>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<std::uint8_t>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<std::uint8_t>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<std::uint8_t>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<std::uint8_t>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<std::uint8_t>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<std::uint8_t>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<std::uint8_t>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<std::uint8_t>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<std::uint8_t>(0x80 | (cp & 0x3F)));
  }
}

// A strict reader of the one shape the session file has.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool object(Store& store) {
    skip_space();
    if (!eat('{')) return false;
    skip_space();
    // An empty object is accepted, and after the closing brace only whitespace may follow.
    if (eat('}')) return at_end();
    for (;;) {
      skip_space();
      SecureBytes key;
      if (!string(key)) return false;
      skip_space();
      if (!eat(':')) return false;
      skip_space();
      SecureBytes value;
      // Values must be strings too, so a number, null, object or list fails here; a trailing comma
      // also fails at the next string().
      if (!string(value)) return false;
      std::string key_text(key.begin(), key.end());
      // A repeated key keeps its last value.
      store.insert_or_assign(std::move(key_text), SecureString(as_view(value)));
      wipe_string(key_text);  // still holds the text when the key was there already
      skip_space();
      if (eat('}')) return at_end();
      if (!eat(',')) return false;
    }
  }

 private:
  static std::string_view as_view(const SecureBytes& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
  }

  bool at_end() {
    skip_space();
    return at_ == text_.size();
  }

  void skip_space() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\r' || text_[at_] == '\n')) {
      ++at_;
    }
  }
  bool eat(char c) {
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  std::optional<unsigned> hex4() {
    // at_ never exceeds the text size, so this subtraction cannot wrap. A bad digit leaves at_
    // moved, but any failure ends the whole parse.
    if (text_.size() - at_ < 4) return std::nullopt;
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[at_++];
      value <<= 4;
      if (c >= '0' && c <= '9') value |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') value |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') value |= static_cast<unsigned>(c - 'A' + 10);
      else return std::nullopt;
    }
    return value;
  }

  bool string(SecureBytes& out) {
    if (!eat('"')) return false;
    while (at_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') {
        ++at_;
        return true;
      }
      // Raw control characters, tabs included, are refused and must arrive escaped.
      if (c < 0x20) return false;
      if (plain_ascii(c)) {
        std::size_t run = at_;
        while (run < text_.size() && plain_ascii(static_cast<unsigned char>(text_[run]))) ++run;
        append(out, text_.substr(at_, run - at_));
        at_ = run;
        continue;
      }
      if (c != '\\') {
        const std::size_t start = at_;
        // Bytes of 0x80 and above must form valid UTF-8 and are kept as they are.
        if (!next_code_point(text_, at_)) return false;
        append(out, text_.substr(start, at_ - start));
        continue;
      }
      ++at_;
      if (at_ >= text_.size()) return false;
      switch (text_[at_++]) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          auto unit = hex4();
          if (!unit) return false;
          char32_t cp = *unit;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (!eat('\\') || !eat('u')) return false;
            auto low = hex4();
            if (!low || *low < 0xDC00 || *low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
          }
          append_utf8(out, cp);
          break;
        }
        default: return false;
      }
    }
    return false;
  }

  // A view into the caller's plaintext, so the Reader must not outlive it.
  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

std::optional<SecureBytes> serialize(const Store& store) {
  // Two bytes go to the braces; each member adds four quotes, a colon and a comma to its raw text,
  // and the extra eighth leaves room for escapes. For example {"a":"1"} estimates 10 for its 9
  // bytes.
  std::size_t estimate = 2;
  for (const auto& [key, value] : store) estimate += key.size() + value.str().size() + 6;
  SecureBytes out;
  out.reserve(estimate + estimate / 8);
  out.push_back('{');
  bool first = true;
  for (const auto& [key, value] : store) {
    if (!first) out.push_back(',');
    first = false;
    if (!append_json_string(out, key)) return std::nullopt;
    out.push_back(':');
    if (!append_json_string(out, value.view())) return std::nullopt;
  }
  out.push_back('}');
  return out;
}

std::optional<Store> parse(std::span<const std::uint8_t> plaintext) {
  Store store;
  Reader reader(std::string_view(reinterpret_cast<const char*>(plaintext.data()), plaintext.size()));
  if (!reader.object(store)) {
    // Members read before the failure are wiped rather than just dropped.
    wipe_store(store);
    return std::nullopt;
  }
  return store;
}

void wipe_store(Store& store) noexcept {
  while (!store.empty()) {
    // Extracting a node gives a mutable key, which wipe_string overwrites because std::string does
    // not clear itself; the SecureString value goes with the node.
    auto node = store.extract(store.begin());
    wipe_string(node.key());
  }
}

}  // namespace corvane::session
