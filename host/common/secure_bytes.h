// Byte and text buffers for keys, seeds, secrets, tokens and decrypted
// contents: their memory is overwritten with zeros before it is released.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

void secure_wipe(void* data, std::size_t size) noexcept;

template <typename T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() noexcept = default;
  template <typename U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    secure_wipe(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
  }
  template <typename U>
  bool operator==(const WipingAllocator<U>&) const noexcept { return true; }
};

// Growing a SecureBytes reallocates through the allocator, so every old copy
// is wiped as well.
using SecureBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

// Short strings live inside the object itself, where the allocator never sees
// them; the destructor wipes that storage too.
class SecureString {
 public:
  SecureString() = default;
  explicit SecureString(std::string_view text) : text_(text) {}
  SecureString(const SecureString&) = default;
  SecureString(SecureString&& other) noexcept : text_(std::move(other.text_)) { other.wipe(); }
  SecureString& operator=(const SecureString& other) {
    if (this != &other) { wipe(); text_ = other.text_; }
    return *this;
  }
  SecureString& operator=(SecureString&& other) noexcept {
    if (this != &other) { wipe(); text_ = std::move(other.text_); other.wipe(); }
    return *this;
  }
  ~SecureString() { wipe(); }

  const std::string& str() const noexcept { return text_; }
  std::string_view view() const noexcept { return text_; }
  bool empty() const noexcept { return text_.empty(); }
  void wipe() noexcept {
    secure_wipe(text_.data(), text_.capacity());
    text_.clear();
  }

 private:
  std::string text_;
};

inline SecureBytes to_secure_bytes(std::string_view text) {
  return SecureBytes(text.begin(), text.end());
}

// Zeroes a string's storage (inline or on the heap) and empties it.
inline void wipe_string(std::string& text) noexcept {
  secure_wipe(text.data(), text.capacity());
  text.clear();
}

// Text that may carry secrets on its way between the page and a command
// (request bodies, answers). Every buffer it ever used is wiped: growing
// reallocates through the wiping allocator, and the inline storage of short
// texts is wiped when the text is released or moved from.
class SecureText {
 public:
  using Storage = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

  SecureText() = default;
  SecureText(std::string_view text) : text_(text) {}  // NOLINT: implicit, like std::string
  SecureText(const char* text) : text_(text) {}      // NOLINT
  SecureText(const std::string& text) : text_(text) {}  // NOLINT
  SecureText(const SecureText&) = default;
  SecureText(SecureText&& other) noexcept : text_(std::move(other.text_)) { other.wipe(); }
  SecureText& operator=(const SecureText& other) {
    if (this != &other) { wipe(); text_ = other.text_; }
    return *this;
  }
  SecureText& operator=(SecureText&& other) noexcept {
    if (this != &other) { wipe(); text_ = std::move(other.text_); other.wipe(); }
    return *this;
  }
  ~SecureText() { wipe(); }

  void wipe() noexcept {
    secure_wipe(text_.data(), text_.capacity());
    text_.clear();
  }
  void reserve(std::size_t bytes) { text_.reserve(bytes); }
  void append(const char* data, std::size_t size) { text_.append(data, size); }
  void append(std::string_view text) { text_.append(text); }
  void push_back(char c) { text_.push_back(c); }

  std::string_view view() const noexcept { return text_; }
  operator std::string_view() const noexcept { return text_; }  // NOLINT
  const char* data() const noexcept { return text_.data(); }
  char* data() noexcept { return text_.data(); }
  std::size_t size() const noexcept { return text_.size(); }
  bool empty() const noexcept { return text_.empty(); }
  char operator[](std::size_t i) const { return text_[i]; }
  auto begin() const noexcept { return text_.begin(); }
  auto end() const noexcept { return text_.end(); }
  std::size_t find(std::string_view part, std::size_t from = 0) const noexcept { return view().find(part, from); }

  friend bool operator==(const SecureText& a, std::string_view b) noexcept { return a.view() == b; }
  friend std::ostream& operator<<(std::ostream& out, const SecureText& text) { return out << text.view(); }

 private:
  Storage text_;
};

}  // namespace corvane
