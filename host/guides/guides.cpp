#include "guides/guides.h"

#include <algorithm>
#include <system_error>

namespace corvane::guides {
namespace {

namespace fs = std::filesystem;
using bridge::ErrorCode;
using bridge::fail;

// Lead bytes C0, C1 and F5 to FF are refused outright, so two-byte overlongs never pass. Longer
// forms are checked after decoding: E0 80 80 gives cp 0, which is below 0x800 and so overlong, and
// ED A0 80 gives 0xD800, a surrogate.
bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    std::uint32_t cp = 0;
    if (b < 0x80) { ++i; continue; }
    if (b >= 0xC2 && b <= 0xDF) { extra = 1; cp = b & 0x1F; }
    else if (b >= 0xE0 && b <= 0xEF) { extra = 2; cp = b & 0x0F; }
    else if (b >= 0xF0 && b <= 0xF4) { extra = 3; cp = b & 0x07; }
    else return false;
    // The last continuation byte sits at i + extra and must be inside the text. For example, a
    // text of size 2 whose first byte is E2 gives 0 + 2 >= 2, so it is refused.
    if (i + extra >= text.size()) return false;  // truncated sequence
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF.
    if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

}  // namespace

std::optional<GuideEntry> find_guide(std::string_view key) {
  const auto it = std::find_if(kGuides.begin(), kGuides.end(), [&](const auto& g) { return g.key == key; });
  if (it == kGuides.end()) return std::nullopt;
  return *it;
}

std::optional<ProviderEntry> find_provider(std::string_view key) {
  const auto it =
      std::find_if(kProviders.begin(), kProviders.end(), [&](const auto& p) { return p.key == key; });
  if (it == kProviders.end()) return std::nullopt;
  return *it;
}

Result<fs::path> resources_beside_executable() {
  std::error_code ec;
  // Resolves the Linux link to the running binary. An error, or a result with no parent folder,
  // gives IO.
  const fs::path executable = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !executable.has_parent_path()) return fail(ErrorCode::Io);
  return executable.parent_path() / "resources";
}

Guides::Guides(Result<fs::path> resources, std::shared_ptr<platform::Opener> opener)
    : resources_(std::move(resources)), opener_(std::move(opener)) {}

Result<void> Guides::open_guide(const GuideEntry& guide) const {
  if (!resources_) return fail(ErrorCode::Io);
  const fs::path path = *resources_ / kGuideFolder / guide.file_name;
  std::error_code ec;
  // An error while querying the status counts as missing too, and a directory at that path is not
  // a regular file, so both give IO.
  if (!fs::is_regular_file(path, ec) || ec) return fail(ErrorCode::Io);
  const std::string text = path.string();
  // IO covers an unknown folder, a missing file and a non-UTF-8 path, all checked before the
  // opener is tried. INTERNAL only means there is no opener or it refused.
  if (!is_valid_utf8(text)) return fail(ErrorCode::Io);
  if (!opener_ || !opener_->open_path(text)) return fail(ErrorCode::Internal);
  return {};
}

Result<void> Guides::open_provider_site(const ProviderEntry& provider) const {
  if (!opener_ || !opener_->open_uri(std::string(provider.address))) return fail(ErrorCode::Internal);
  return {};
}

}  // namespace corvane::guides
