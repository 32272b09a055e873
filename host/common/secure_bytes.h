// Byte and text buffers for keys, seeds, secrets, tokens and decrypted
// contents: their memory is overwritten with zeros before it is released.
#pragma once

#include <cstddef>
#include <cstdint>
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

}  // namespace corvane
