// The shipped guides and the cloud providers' consoles. The interface names a
// guide or a provider by a fixed key; only these keys map to a file or an
// address, so the page cannot open anything else through these commands.
#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "bridge/registry.h"
#include "platform/platform.h"

namespace corvane::guides {

using bridge::Result;

struct GuideEntry {
  std::string_view key;
  std::string_view file_name;  // inside the guide folder
};

inline constexpr std::array<GuideEntry, 8> kGuides = {{
    {"server_supabase", "server-supabase.pdf"},
    {"server_aws", "server-aws.pdf"},
    {"server_azure", "server-azure.pdf"},
    {"server_google_cloud", "server-google-cloud.pdf"},
    {"server_company", "server-company.pdf"},
    {"ai_keys", "ai-provider-keys.pdf"},
    {"pc_connection", "pc-connection.pdf"},
    {"server_other_cloud", "server-other-cloud.pdf"},
}};

struct ProviderEntry {
  std::string_view key;
  std::string_view address;
};

inline constexpr std::array<ProviderEntry, 3> kProviders = {{
    {"aws", "https://console.aws.amazon.com/"},
    {"azure", "https://portal.azure.com/"},
    {"google_cloud", "https://console.cloud.google.com/"},
}};

inline constexpr std::string_view kGuideFolder = "guides";

// Exact, case-sensitive look-ups; nullopt for anything else.
std::optional<GuideEntry> find_guide(std::string_view key);
std::optional<ProviderEntry> find_provider(std::string_view key);

// The folder "resources" beside the running executable; IO when the
// executable's path is unknown.
Result<std::filesystem::path> resources_beside_executable();

class Guides {
 public:
  // `resources` is the application's folder "resources" (at run time
  // <exe dir>/resources); a failure there makes every open_guide IO.
  Guides(Result<std::filesystem::path> resources, std::shared_ptr<platform::Opener> opener);

  // Opens <resources>/guides/<file> with the default application. The key
  // must be one of kGuides (checked by the caller: an unknown key is an
  // argument error). IO when the folder is unknown, the file is missing or
  // its path is not UTF-8; INTERNAL when the system refuses.
  Result<void> open_guide(const GuideEntry& guide) const;
  // Opens the provider's console in the default browser; INTERNAL when the
  // system refuses.
  Result<void> open_provider_site(const ProviderEntry& provider) const;

 private:
  Result<std::filesystem::path> resources_;
  std::shared_ptr<platform::Opener> opener_;
};

// Registers open_guide and open_provider_site. An unknown key is the shell's
// argument error, raised before anything is opened.
void register_guides_commands(bridge::Registry& registry, const Guides& guides);

}  // namespace corvane::guides
