// Process entry: single instance, managed states, the window, the main loop.
#include <gtk/gtk.h>
#include <malloc.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "app/app_states.h"
#include "app/main_window.h"
#include "app/startup_report.h"
#include "bridge/registry.h"
#include "platform/linux/gtk_facilities.h"
#include "platform/linux/key_store_secret.h"
#include "platform/linux/single_instance.h"
#include "platform/linux/system_linux.h"
#include "storage/storage.h"

namespace {

std::filesystem::path executable_directory() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::current_path() : exe.parent_path();
}

// Reads answer up to 8 MiB at a time. Served from fresh mappings, every such
// buffer costs a page fault per 4 KiB; kept in the heap, it is reused.
void keep_large_buffers_in_heap() {
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
}

int fail_to_run(const std::string& description) {
  std::cerr << "error while running the Corvane app: " << description << std::endl;
  return 1;
}

#ifdef CORVANE_AUTOMATION
// Test builds driven by the end-to-end journeys: "--provision-ca FILE" names
// the PEM certificates that provisioning trusts instead of the system's (the
// loopback company server double's own certificate).
constexpr std::size_t kMaxProvisionCaBytes = 1024 * 1024;

struct ProvisionCa {
  std::optional<std::string> pem;
  std::optional<std::string> failure;
};

ProvisionCa read_provision_ca(int argc, char** argv) {
  ProvisionCa result;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--provision-ca") != 0) continue;
    if (i + 1 >= argc || argv[i + 1][0] == '\0') {
      result.failure = "--provision-ca needs the path of a PEM certificate file";
      return result;
    }
    const std::filesystem::path path(argv[i + 1]);
    auto bytes = corvane::storage::read_file_limited(path, kMaxProvisionCaBytes);
    if (!bytes) {
      result.failure = "the certificate file of --provision-ca (" + path.string() +
                       ") cannot be read or is larger than 1 MiB";
      return result;
    }
    if (!*bytes) {
      result.failure = "the certificate file of --provision-ca (" + path.string() + ") does not exist";
      return result;
    }
    std::string pem((*bytes)->begin(), (*bytes)->end());
    if (pem.find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
      result.failure = "the file of --provision-ca (" + path.string() + ") holds no PEM certificate";
      return result;
    }
    result.pem = std::move(pem);
    return result;
  }
  return result;
}

// Panels that journeys answer instead of a person. "--save-to DIR": save
// panels answer DIR/<the suggested name> at once, so the journeys can check
// the files the app writes. "--pick-from DIR": an open panel answers the path
// written in DIR/pick and removes that file (no such file: cancelled), so a
// journey decides each pick.
class AnsweringPanels final : public corvane::platform::Panels {
 public:
  AnsweringPanels(std::shared_ptr<corvane::platform::Panels> panels, std::optional<std::filesystem::path> save_to,
                  std::optional<std::filesystem::path> pick_from)
      : panels_(std::move(panels)), save_to_(std::move(save_to)), pick_from_(std::move(pick_from)) {}
  std::optional<std::string> open_file(const corvane::platform::OpenPanelRequest& request) override {
    if (!pick_from_) return panels_->open_file(request);
    const std::filesystem::path pick = *pick_from_ / "pick";
    auto bytes = corvane::storage::read_file_limited(pick, 4096);
    std::error_code ignored;
    std::filesystem::remove(pick, ignored);
    if (!bytes || !*bytes) return std::nullopt;
    std::string path((*bytes)->begin(), (*bytes)->end());
    while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
    if (path.empty() || path.front() != '/') return std::nullopt;
    return path;
  }
  std::optional<std::string> save_file(const corvane::platform::SavePanelRequest& request) override {
    if (!save_to_) return panels_->save_file(request);
    const std::filesystem::path name = std::filesystem::path(request.default_name).filename();
    if (name.empty()) return std::nullopt;
    return (*save_to_ / name).string();
  }

 private:
  std::shared_ptr<corvane::platform::Panels> panels_;
  std::optional<std::filesystem::path> save_to_;
  std::optional<std::filesystem::path> pick_from_;
};

std::optional<std::filesystem::path> folder_option(int argc, char** argv, const char* name) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0 && argv[i + 1][0] == '/') return std::filesystem::path(argv[i + 1]);
  }
  return std::nullopt;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  using namespace corvane;
  keep_large_buffers_in_heap();
  bool automation = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) automation = true;
  }
  std::string provision_trusted_ca_pem;
#ifdef CORVANE_AUTOMATION
  if (automation) {
    auto ca = read_provision_ca(argc, argv);
    if (ca.failure) return fail_to_run(*ca.failure);
    if (ca.pem) provision_trusted_ca_pem = std::move(*ca.pem);
  }
#else
  automation = false;  // release builds never hand the window to a driver
#endif

  const storage::Environment env = storage::Environment::from_process();
  const auto data_directory = storage::data_directory(env);

  platform::linux_impl::SingleInstance instance(data_directory ? data_directory->string() : std::string("no-data-directory"));
  if (!instance.acquire()) return 0;  // the running process brings its window forward

  if (!gtk_init_check(&argc, &argv)) return fail_to_run("the window system could not be initialised");
  g_set_prgname(app::kApplicationId);
  g_set_application_name(app::kProductName);

  auto panels = std::make_shared<platform::linux_impl::GtkPanels>();
  std::shared_ptr<platform::Panels> panel_facility = panels;
#ifdef CORVANE_AUTOMATION
  if (automation) {
    auto save_to = folder_option(argc, argv, "--save-to");
    auto pick_from = folder_option(argc, argv, "--pick-from");
    if (save_to || pick_from) panel_facility = std::make_shared<AnsweringPanels>(panels, save_to, pick_from);
  }
#endif
  auto window_facility = std::make_shared<platform::linux_impl::GtkMainWindow>();
  platform::Facilities facilities{std::make_shared<platform::linux_impl::SecretServiceKeyStore>(), panel_facility,
                                  std::make_shared<platform::linux_impl::GioOpener>(), window_facility,
                                  std::make_shared<platform::linux_impl::LinuxSystem>()};
  app::AppStates states(facilities, env, executable_directory() / "resources", std::move(provision_trusted_ca_pem));
  bridge::Registry registry;
  states.register_commands(registry);

  app::WindowOptions options;
  options.config_directory = std::filesystem::path(g_get_user_config_dir()) / app::kApplicationId;
  if (data_directory) options.data_directory = *data_directory;
  options.automation = automation;
  options.report_first_frame = app::first_frame_report_requested();

  try {
    app::MainWindow window(states, registry, options);
    panels->attach(static_cast<GtkWindow*>(window.gtk_window()));
    window_facility->attach(static_cast<GtkWindow*>(window.gtk_window()));
    instance.on_second_launch([&window] { window.bring_forward(); });
    window.start();
    gtk_main();
  } catch (const std::exception& e) {
    return fail_to_run(e.what());
  }
  return 0;
}
