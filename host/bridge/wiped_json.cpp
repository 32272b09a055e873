/*
 * Reads and writes JSON without leaving decoded or serialized text behind in freed memory. Parser
 * is a recursive-descent reader over one string_view with a single cursor, at_. Each parse step
 * returns false at the first error, and its caller wipes whatever partial value it built.
 * parse_document turns any failure into a discarded Json. wipe_json zeroes a whole tree with an
 * explicit stack, and dump_wiped streams a Json through SecureTextBuffer so the serialized text
 * lands only in a SecureText.
 */
#include "bridge/wiped_json.h"

#include <charconv>
#include <cstdlib>
#include <streambuf>
#include <vector>

#include "common/utf8.h"

namespace corvane::bridge {
namespace {

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Json parse_document() {
    Json value;
    // The partial value may already hold decoded strings, for example the "a" of `["a", x`, so
    // discard wipes it before returning.
    if (!parse_value(value, 0)) return discard(value);
    skip_space();
    // Text left after the value, as in "1 2", fails the whole document.
    if (at_ != text_.size()) return discard(value);
    return value;
  }

 private:
  static Json discard(Json& partial) {
    wipe_json(partial);
    return Json(Json::value_t::discarded);
  }

  void skip_space() {
    // Only the four JSON whitespace characters are skipped; std::isspace would also accept
    // vertical tab and form feed.
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
      ++at_;
    }
  }

  bool literal(std::string_view word) {
    // substr clamps at the text's end, so a truncated word such as "tru" just compares unequal.
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  bool parse_value(Json& out, int depth) {
    skip_space();
    if (at_ >= text_.size()) return false;
    switch (text_[at_]) {
      // Depth grows only when entering an object or array; scalars are parsed at their container's
      // depth.
      case '{': return parse_object(out, depth + 1);
      case '[': return parse_array(out, depth + 1);
      case '"': {
        std::string text;
        if (!parse_string(text)) return false;
        out = Json(std::move(text));
        wipe_string(text);  // a short text stays inline in the moved-from object
        return true;
      }
      // The value is stored before the word is checked; on a mismatch such as "tx" the false
      // return makes the caller discard out.
      case 't': out = true; return literal("true");
      case 'f': out = false; return literal("false");
      case 'n': out = nullptr; return literal("null");
      default: return parse_number(out);
    }
  }

  bool parse_object(Json& out, int depth) {
    // The top-level container has depth 1, so with kMaxJsonDepth at 512, 512 nested levels parse
    // and the 513th fails before its bracket is consumed.
    if (depth > kMaxJsonDepth) return false;
    ++at_;
    out = Json::object();
    skip_space();
    if (at_ < text_.size() && text_[at_] == '}') {
      ++at_;
      return true;
    }
    for (;;) {
      skip_space();
      if (at_ >= text_.size() || text_[at_] != '"') return false;
      std::string key;
      if (!parse_string(key)) return false;
      skip_space();
      if (at_ >= text_.size() || text_[at_] != ':') return false;
      ++at_;
      Json member;
      // The member is parsed at this object's depth; parse_value adds one only if the member is
      // itself a container.
      if (!parse_value(member, depth)) {
        wipe_json(member);
        return false;
      }
      // A repeated key keeps its last value, as nlohmann's parser does.
      Json& slot = out[key];
      // out[key] makes a null slot for a new key; for a repeated key, the earlier value's strings
      // are zeroed before the move replaces them.
      wipe_json(slot);
      slot = std::move(member);
      skip_space();
      if (at_ >= text_.size()) return false;
      if (text_[at_] == '}') {
        ++at_;
        return true;
      }
      // The post-increment consumes the separator; any other character ends the parse.
      if (text_[at_++] != ',') return false;
    }
  }

  bool parse_array(Json& out, int depth) {
    if (depth > kMaxJsonDepth) return false;
    ++at_;
    out = Json::array();
    skip_space();
    if (at_ < text_.size() && text_[at_] == ']') {
      ++at_;
      return true;
    }
    for (;;) {
      Json item;
      if (!parse_value(item, depth)) {
        wipe_json(item);
        return false;
      }
      out.push_back(std::move(item));
      skip_space();
      if (at_ >= text_.size()) return false;
      if (text_[at_] == ']') {
        ++at_;
        return true;
      }
      if (text_[at_++] != ',') return false;
    }
  }

  static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool read_u16(char32_t& unit) {
    // at_ never passes the text's end here, so the subtraction cannot wrap.
    if (text_.size() - at_ < 4) return false;
    unit = 0;
    for (int i = 0; i < 4; ++i) {
      const int d = hex_digit(text_[at_ + i]);
      if (d < 0) return false;
      // Each hex digit shifts in four bits: "00e9" gives 0xE9.
      unit = (unit << 4) | static_cast<char32_t>(d);
    }
    at_ += 4;
    return true;
  }

  // Encodes one code point as 1 to 4 UTF-8 bytes; U+00E9 gives 0xC3 0xA9.
  static void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  // Decodes the string at at_ (its opening quote) into out. The decoded text
  // is never longer than its source, so out is sized once and never grows.
  bool parse_string(std::string& out) {
    std::size_t end = at_ + 1;
    while (end < text_.size() && text_[end] != '"') end += text_[end] == '\\' ? 2 : 1;
    if (end >= text_.size()) return false;
    out.reserve(end - at_);
    ++at_;
    while (at_ < end) {
      const char c = text_[at_];
      // Raw control characters must be escaped inside a JSON string.
      if (static_cast<unsigned char>(c) < 0x20) return fail_string(out);
      if (c != '\\') {
        const std::size_t start = at_;
        // text::next_code_point steps at_ over one code point; the string fails if it reports
        // false or steps past the closing quote.
        if (!text::next_code_point(text_, at_) || at_ > end) return fail_string(out);
        out.append(text_.substr(start, at_ - start));
        continue;
      }
      ++at_;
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
          char32_t unit = 0;
          if (!read_u16(unit)) return fail_string(out);
          // A low surrogate with no high surrogate before it is refused.
          if (unit >= 0xDC00 && unit <= 0xDFFF) return fail_string(out);
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            char32_t low = 0;
            if (!literal("\\u") || !read_u16(low) || low < 0xDC00 || low > 0xDFFF) return fail_string(out);
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(out, unit);
          break;
        }
        default: return fail_string(out);
      }
    }
    // The escape branch moves at_ by several characters at once, so this confirms decoding stopped
    // exactly on the quote found by the first scan.
    if (at_ != end) return fail_string(out);
    ++at_;  // the closing quote
    return true;
  }

  // Wipes the partial decode so every failure path can simply return its result.
  static bool fail_string(std::string& out) {
    wipe_string(out);
    return false;
  }

  // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)? as nlohmann reads it: an
  // integer that fits is unsigned (or signed when negative), anything else a
  // double.
  bool parse_number(Json& out) {
    const std::size_t start = at_;
    const auto digits = [&] {
      const std::size_t from = at_;
      while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
      return at_ - from;
    };
    const bool negative = at_ < text_.size() && text_[at_] == '-';
    if (negative) ++at_;
    // A lone "-" is refused.
    if (at_ >= text_.size()) return false;
    // A leading zero takes no further digits: in "012" the number is 0, and the "12" left over
    // fails the enclosing parse.
    if (text_[at_] == '0') {
      ++at_;
    } else if (digits() == 0) {
      return false;
    }
    bool integer = true;
    if (at_ < text_.size() && text_[at_] == '.') {
      ++at_;
      integer = false;
      if (digits() == 0) return false;
    }
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
      ++at_;
      integer = false;
      if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
      if (digits() == 0) return false;
    }
    const char* first = text_.data() + start;
    const char* last = text_.data() + at_;
    // Negative integers go through int64 and others through uint64. One that overflows its type,
    // such as 18446744073709551616, falls through to the double path.
    if (integer) {
      if (negative) {
        std::int64_t value = 0;
        if (std::from_chars(first, last, value).ec == std::errc()) {
          out = value;
          return true;
        }
      } else {
        std::uint64_t value = 0;
        if (std::from_chars(first, last, value).ec == std::errc()) {
          out = value;
          return true;
        }
      }
    }
    double value = 0;
    const auto result = std::from_chars(first, last, value);
    // result_out_of_range is let through, so a number beyond double range, such as 1e400, is
    // accepted rather than failing the document.
    if (result.ec != std::errc() && result.ec != std::errc::result_out_of_range) return false;
    out = value;
    return true;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

// An output buffer for std::ostream that writes into a SecureText.
class SecureTextBuffer final : public std::streambuf {
 public:
  explicit SecureTextBuffer(SecureText& out) : out_(out) {}

 protected:
  // No put area is ever set, so each character reaches out_ directly through overflow or xsputn
  // and the stream keeps no copy of its own.
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) out_.push_back(static_cast<char>(c));
    // not_eof turns an eof argument into a success value; any other character is returned as is.
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* data, std::streamsize n) override {
    out_.append(data, static_cast<std::size_t>(n));
    return n;
  }

 private:
  SecureText& out_;
};

}  // namespace

void wipe_json(Json& value) noexcept {
  // An explicit stack of child pointers replaces recursion. The pointers stay valid because the
  // walk changes only string contents, never the tree's shape.
  std::vector<Json*> pending{&value};
  while (!pending.empty()) {
    Json* item = pending.back();
    pending.pop_back();
    if (item->is_string()) {
      // get_ref gives the stored string itself, so its own buffer is zeroed, not a copy.
      wipe_string(item->get_ref<std::string&>());
    } else if (item->is_object() || item->is_array()) {
      for (auto& child : *item) pending.push_back(&child);
    }
  }
  // Releasing the tree now frees only storage whose strings are already zero.
  value = nullptr;
}

Json parse_wiped(std::string_view text) { return Parser(text).parse_document(); }

SecureText dump_wiped(const Json& value) {
  SecureText out;
  SecureTextBuffer buffer(out);
  std::ostream stream(&buffer);
  // operator<< catches serializer errors and sets badbit; with badbit in the mask it rethrows, so
  // a type_error reaches the caller and the partial out is wiped during unwinding.
  stream.exceptions(std::ios::badbit);
  stream << value;
  return out;
}

}  // namespace corvane::bridge
