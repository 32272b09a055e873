// What the crash-safety writer replaces and how the next start reads it back.
// Each kind writes through the product's own functions (the session store,
// the device key's publication, save_file's atomic write, preview_cache_save's
// copy of a verified cache entry) and is read back through the product's own
// read path, as the application does when it starts again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/storage.h"

namespace corvane::crash_safety {

enum class Kind { Session, DeviceKey, SavedFile, CacheCopy, InPlace };

std::optional<Kind> kind_from_name(std::string_view name);
std::string_view kind_name(Kind kind);

// A self-identifying version: a header line with the generation, the payload's
// size and its SHA-256, then the payload (lower-case letters, so it is also a
// valid session value). Sizes vary with the generation up to `max_bytes`.
std::string make_version(std::uint64_t generation, std::size_t max_bytes);
// The generation of a complete, intact version; nullopt for anything else.
std::optional<std::uint64_t> parse_version(std::string_view bytes);

// The largest version each kind writes.
std::size_t max_version_bytes(Kind kind);

// The folder layout of one run: HOME for the data directory, and the paths
// the save panel answers.
struct Layout {
  std::filesystem::path root;
  std::filesystem::path home() const { return root / "home"; }
  std::filesystem::path saved_target() const { return home() / "Documents" / "saved" / "report.pdf"; }
  std::filesystem::path cache_copy_target() const { return home() / "Documents" / "copies" / "preview.pdf"; }
  std::filesystem::path in_place_target() const { return home() / "in-place.bin"; }
};

// Storage as the application makes it, with no key store reachable, so the
// storage key lives in the key file beside the sealed files and every process
// using the folder shares it.
std::shared_ptr<storage::Storage> make_storage(const Layout& layout);

// What the next start finds.
struct Observed {
  enum class State { Absent, Present, Broken } state = State::Absent;
  // The version's identity: the generation for versioned kinds, the device
  // identifier for the device key.
  std::string id;
  std::uint64_t generation = 0;
  std::string detail;  // why it is broken
};

// Reads the kind's file through the product's read path with fresh states.
Observed observe(Kind kind, const Layout& layout);

// The path of the newest file the device key was moved aside to, if any.
std::optional<std::filesystem::path> newest_quarantined_device_key(const Layout& layout);

// Temporary and orphaned files left in the folders the kind writes to.
std::vector<std::filesystem::path> leftovers(Kind kind, const Layout& layout);

}  // namespace corvane::crash_safety
