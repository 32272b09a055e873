// The names of a save: the input is split at zero bytes into the requested
// name, the path the user chose, the filter name and the requested
// extensions. Whatever they are, the proposed name is 1 to 150 characters of
// UTF-8 free of control and reserved characters, never ends in a dot or a
// space, and carries an accepted extension; the chosen path only ever gains
// one.
#include <vector>

#include "files/save_names.h"
#include "fuzz/fuzz_support.h"

using namespace corvane;
using namespace corvane::files;

namespace {

void check_safe(const std::string& name) {
  FUZZ_CHECK(!name.empty());
  std::size_t at = 0;
  std::size_t count = 0;
  while (at < name.size()) {
    const auto c = next_code_point(name, at);
    FUZZ_CHECK(c);
    FUZZ_CHECK(!is_control(*c));
    FUZZ_CHECK(std::u32string_view(U"\"*/:<>?\\|").find(*c) == std::u32string_view::npos);
    ++count;
  }
  FUZZ_CHECK(count <= kMaxDefaultNameChars);
  FUZZ_CHECK(!name.ends_with('.') && !name.ends_with(' '));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> parts;
  std::string_view rest = fuzz::as_text(data, size);
  while (true) {
    const auto zero = rest.find('\0');
    parts.emplace_back(rest.substr(0, zero));
    if (zero == std::string_view::npos) break;
    rest.remove_prefix(zero + 1);
  }
  const std::string name = parts[0];
  const std::string chosen = parts.size() > 1 ? parts[1] : std::string();
  const std::string filter = parts.size() > 2 ? parts[2] : std::string();
  const std::vector<std::string> requested(parts.begin() + std::min<std::size_t>(parts.size(), 3), parts.end());

  check_safe(safe_name(name, kFallbackFileName));
  (void)check_filter_name(filter);
  for (const auto& e : requested) {
    const std::string normalised = normalise_extension(e);
    FUZZ_CHECK(!normalised.starts_with('.'));
    FUZZ_CHECK(normalise_extension(normalised) == normalised);
  }

  const auto extensions = check_save_extensions(requested);
  if (!extensions) {
    FUZZ_CHECK(extensions.error().is(bridge::ErrorCode::NotAllowed));
    return 0;
  }
  FUZZ_CHECK(!extensions->empty() && extensions->size() <= kMaxSaveExtensions);
  const std::string proposed = default_file_name(name, *extensions);
  const std::string stem = safe_name(name, kFallbackFileName);
  FUZZ_CHECK(proposed.starts_with(stem));
  FUZZ_CHECK(has_one_of(proposed, *extensions));

  const std::string path = with_save_extension(chosen, *extensions);
  FUZZ_CHECK(path.starts_with(chosen));
  if (path != chosen) {
    FUZZ_CHECK(path == chosen + "." + extensions->front());
  }
  const auto slash = path.rfind('/');
  const std::string_view file_name = slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
  if (is_valid_utf8(file_name)) FUZZ_CHECK(has_one_of(file_name, *extensions));
  return 0;
}
