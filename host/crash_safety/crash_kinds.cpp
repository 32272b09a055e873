/*
 * Builds and checks the self-describing versions the crash tests write, and reads each kind's file
 * back as a fresh start would. make_version and parse_version are a pair: the header one writes
 * carries the generation, payload size and SHA-256 that the other checks, so a truncated or mixed
 * file parses as nothing. observe sends each kind to a reader that goes through storage from
 * make_storage and sorts the result into absent, present with an id, or broken with a reason. The
 * two folder scans find device keys moved aside and files an interrupted write left behind.
 */
#include "crash_safety/crash_kinds.h"

#include <charconv>

#include "common/encoding.h"
#include "device/device_key.h"
#include "device/device_state.h"
#include "platform/test/fake_platform.h"
#include "session/session_state.h"

namespace corvane::crash_safety {
namespace {

namespace fs = std::filesystem;
using storage::OpenStatus;
using storage::SealedKind;

// Every version begins with this prefix; parse_version rejects anything that does not.
constexpr std::string_view kHeaderPrefix = "crash-version g=";
// Read cap for observe_file, far above the largest version max_version_bytes allows.
constexpr std::size_t kReadLimit = 64 * 1024 * 1024;

// A pure function of its input, so make_version produces the same bytes for the same generation.
std::uint64_t mix(std::uint64_t x) {
  // splitmix64: spreads the generation into sizes and payload letters.
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Accepts only a whole run of decimal digits: "12" gives 12, while "", "12x" or a value past the
// 64-bit range give nullopt.
std::optional<std::uint64_t> to_number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

Observed broken(std::string detail) {
  Observed o;
  o.state = Observed::State::Broken;
  o.detail = std::move(detail);
  return o;
}

Observed versioned(std::string_view bytes) {
  const auto generation = parse_version(bytes);
  // The byte count in the reason shows how much of a torn file was there.
  if (!generation) return broken("not an intact version (" + std::to_string(bytes.size()) + " bytes)");
  Observed o;
  o.state = Observed::State::Present;
  o.generation = *generation;
  o.id = std::to_string(*generation);
  return o;
}

// An outer failure means the read itself failed; an empty inner result gives the default Observed,
// which is Absent.
Observed observe_file(const fs::path& path) {
  auto read = storage::read_file_limited(path, kReadLimit);
  if (!read) return broken("the file cannot be read");
  if (!*read) return {};
  const SecureBytes& bytes = **read;
  return versioned(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Opens the sealed file first to tell absent from unreadable, then loads a fresh SessionState, so
// a file that opens but whose store lost "crash-version" still counts as broken.
Observed observe_session(const Layout& layout) {
  auto storage = make_storage(layout);
  auto path = storage->sealed_path(SealedKind::Session);
  if (!path) return broken("no session path");
  auto opened = storage->read_and_open(*path, SealedKind::Session);
  if (!opened) return broken("the session file cannot be read");
  if (opened->status == OpenStatus::Absent) return {};
  if (opened->status == OpenStatus::Unreadable) return broken("the session file does not open");
  // The store as the next start loads it.
  session::SessionState state(make_storage(layout));
  // Outer empty means the store did not load; inner empty means the key is missing from it.
  auto value = state.get("crash-version");
  if (!value) return broken("the session store does not load");
  if (!*value) return broken("the session store lost its value");
  return versioned((*value)->view());
}

// Present only if the seed makes a key and a fresh DeviceState loads that same device id;
// generation stays 0 because the id is the identity here.
Observed observe_device_key(const Layout& layout) {
  auto storage = make_storage(layout);
  auto path = storage->sealed_path(SealedKind::DeviceKey);
  if (!path) return broken("no device key path");
  auto opened = storage->read_and_open(*path, SealedKind::DeviceKey);
  if (!opened) return broken("the device key file cannot be read");
  if (opened->status == OpenStatus::Absent) return {};
  if (opened->status == OpenStatus::Unreadable) return broken("the device key file does not open");
  auto key = device::DeviceKey::from_seed(opened->plaintext);
  if (!key) return broken("the device key file holds no seed");
  // The next start must load this very key, not replace it.
  device::DeviceState state(*storage);
  auto loaded = state.key();
  if (!loaded) return broken("the device state does not load the key");
  if ((*loaded)->device_id() != key->device_id()) return broken("the device state replaced the key");
  Observed o;
  o.state = Observed::State::Present;
  o.id = key->device_id();
  return o;
}

}  // namespace

// Goes through kind_name, so names and kinds cannot drift apart; an unknown name gives nullopt.
std::optional<Kind> kind_from_name(std::string_view name) {
  for (Kind kind : {Kind::Session, Kind::DeviceKey, Kind::SavedFile, Kind::CacheCopy, Kind::InPlace}) {
    if (kind_name(kind) == name) return kind;
  }
  return std::nullopt;
}

std::string_view kind_name(Kind kind) {
  switch (kind) {
    case Kind::Session: return "session";
    case Kind::DeviceKey: return "device_key";
    case Kind::SavedFile: return "saved_file";
    case Kind::CacheCopy: return "cache_copy";
    case Kind::InPlace: return "in_place";
  }
  return "?";
}

std::size_t max_version_bytes(Kind kind) {
  switch (kind) {
    case Kind::Session: return 200 * 1024;  // under the 256 KiB a session value may have
    // The device key writer publishes keys and never calls make_version.
    case Kind::DeviceKey: return 0;
    case Kind::SavedFile:
    case Kind::CacheCopy:
    case Kind::InPlace: return 400 * 1024;
  }
  return 0;
}

// Needs max_bytes of at least 1024. Each version is "crash-version g=G size=N sha256=H", a
// newline, then N letters.
std::string make_version(std::uint64_t generation, std::size_t max_bytes) {
  const std::size_t min_bytes = 1024;
  // With max_bytes 204800 the modulus is 203777, so size lands anywhere from 1024 to 204800.
  const std::size_t size = min_bytes + static_cast<std::size_t>(mix(generation) % (max_bytes - min_bytes + 1));
  std::string payload(size, 'a');
  std::uint64_t state = mix(generation ^ 0x5A5A5A5Aull);
  // Each mix step yields 8 bytes, one letter per byte, each reduced modulo 26 into 'a'..'z'; the
  // inner bound keeps the last block partial.
  for (std::size_t i = 0; i < size; i += 8) {
    state = mix(state);
    for (std::size_t j = 0; j < 8 && i + j < size; ++j) payload[i + j] = static_cast<char>('a' + ((state >> (j * 8)) & 0xFF) % 26);
  }
  std::string out(kHeaderPrefix);
  out += std::to_string(generation);
  out += " size=" + std::to_string(size);
  out += " sha256=" + sha256_hex(as_bytes(payload));
  out += '\n';
  out += payload;
  return out;
}

std::optional<std::uint64_t> parse_version(std::string_view bytes) {
  if (!bytes.starts_with(kHeaderPrefix)) return std::nullopt;
  // The payload holds only letters, so the first newline is the end of the header.
  const std::size_t line_end = bytes.find('\n');
  if (line_end == std::string_view::npos) return std::nullopt;
  std::string_view header = bytes.substr(kHeaderPrefix.size(), line_end - kHeaderPrefix.size());
  const std::string_view payload = bytes.substr(line_end + 1);

  const std::size_t size_at = header.find(" size=");
  const std::size_t sha_at = header.find(" sha256=");
  // The size field must come before the hash field, because the substrings below are cut between
  // them.
  if (size_at == std::string_view::npos || sha_at == std::string_view::npos || sha_at < size_at) return std::nullopt;
  const auto generation = to_number(header.substr(0, size_at));
  // The offsets 6 and 8 skip " size=" and " sha256=".
  const auto size = to_number(header.substr(size_at + 6, sha_at - size_at - 6));
  const std::string_view sha = header.substr(sha_at + 8);
  // A size mismatch catches truncation or trailing bytes before the hash is even computed.
  if (!generation || !size || *size != payload.size()) return std::nullopt;
  if (sha != sha256_hex(as_bytes(payload))) return std::nullopt;
  return generation;
}

// A new Storage each call, with home() as its home directory, so every read starts from fresh
// state.
std::shared_ptr<storage::Storage> make_storage(const Layout& layout) {
  auto key_store = std::make_shared<platform::test::FakeKeyStore>(platform::test::FakeKeyStore::Behaviour::Unavailable);
  return std::make_shared<storage::Storage>(key_store, storage::Environment{layout.home().string(), std::nullopt});
}

Observed observe(Kind kind, const Layout& layout) {
  switch (kind) {
    case Kind::Session: return observe_session(layout);
    case Kind::DeviceKey: return observe_device_key(layout);
    case Kind::SavedFile: return observe_file(layout.saved_target());
    case Kind::CacheCopy: return observe_file(layout.cache_copy_target());
    case Kind::InPlace: return observe_file(layout.in_place_target());
  }
  return broken("unknown kind");
}

// Picks the sibling named "<key file name>.unreadable-<number>" with the largest number; names
// with a non-numeric suffix are skipped, and on a tie the later directory entry wins. A missing
// folder sets ec and yields nullopt.
std::optional<fs::path> newest_quarantined_device_key(const Layout& layout) {
  auto storage = make_storage(layout);
  auto path = storage->sealed_path(SealedKind::DeviceKey);
  if (!path) return std::nullopt;
  const std::string prefix = path->filename().string() + ".unreadable-";
  std::optional<fs::path> newest;
  std::uint64_t newest_seconds = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(path->parent_path(), ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix)) continue;
    const auto seconds = to_number(std::string_view(name).substr(prefix.size()));
    if (seconds && (!newest || *seconds >= newest_seconds)) {
      newest = entry.path();
      newest_seconds = *seconds;
    }
  }
  return newest;
}

// The kind is ignored and the whole home tree is scanned for hidden ".tmp" files and "preview-"
// files inside any folder named "cache"; an iteration error stops the scan and returns what was
// found so far.
std::vector<fs::path> leftovers(Kind, const Layout& layout) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(layout.home(), ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const bool temporary = name.starts_with(".") && name.ends_with(".tmp");
    const bool cache_file = it->path().parent_path().filename() == "cache" && name.starts_with("preview-");
    if (temporary || cache_file) found.push_back(it->path());
  }
  return found;
}

}  // namespace corvane::crash_safety
