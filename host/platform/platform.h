// The one seam between the host and the operating system. Every facility the
// product takes from the system sits behind one of these interfaces; the Linux
// implementation lives in linux/, a scriptable double for tests in test/.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/secure_bytes.h"

namespace corvane::platform {

// Key store: one generic-password item identified by service and account.
enum class KeyStoreStatus {
  Found,
  NotFound,
  AlreadyExists,
  Unavailable,  // no key store reachable: the caller falls back to a key file
  Failed,       // any other failure, including the user refusing access
};

struct KeyStoreAnswer {
  KeyStoreStatus status = KeyStoreStatus::Failed;
  SecureBytes data;  // the item's data when status == Found
};

class KeyStore {
 public:
  virtual ~KeyStore() = default;
  virtual KeyStoreAnswer get(const std::string& service, const std::string& account) = 0;
  // Adds a new item; answers AlreadyExists when an item with the same service
  // and account exists, never replaces it.
  virtual KeyStoreStatus add(const std::string& service, const std::string& account,
                             const SecureBytes& data) = 0;
};

// Open and save panels attached to the main window.
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // lower case, without dot
};

struct OpenPanelRequest {
  std::string title;
  std::vector<FileFilter> filters;
};

struct SavePanelRequest {
  std::string title;
  std::string default_folder;  // absolute path
  std::string default_name;
  std::vector<FileFilter> filters;
};

class Panels {
 public:
  virtual ~Panels() = default;
  // Answer: the chosen absolute path, or nullopt when the user cancelled.
  virtual std::optional<std::string> open_file(const OpenPanelRequest& request) = 0;
  virtual std::optional<std::string> save_file(const SavePanelRequest& request) = 0;
};

// Opening addresses and files with the default application, revealing files.
class Opener {
 public:
  virtual ~Opener() = default;
  virtual bool open_uri(const std::string& uri) = 0;
  virtual bool open_path(const std::string& path) = 0;
  virtual bool reveal_path(const std::string& path) = 0;
};

enum class Appearance { Light, Dark, Unknown };

// The main window as the modules see it; only the app module implements it
// with a real window. Calls may come from any thread; implementations hop to
// the thread that owns the window.
class Window {
 public:
  virtual ~Window() = default;
  virtual bool set_icon_png(const std::vector<std::uint8_t>& png) = 0;
  virtual void set_title(const std::string& title) = 0;
};

struct SystemFacts {
  // The product-version query of the operating system, when it exists.
  std::optional<std::string> os_product_version;
  std::string host_name;
};

class System {
 public:
  virtual ~System() = default;
  virtual SystemFacts facts() = 0;
  virtual bool notify(const std::string& title, const std::string& body) = 0;
};

// The facilities of one process. The app fills it with the Linux
// implementations; tests and the headless runner fill it with doubles.
struct Facilities {
  std::shared_ptr<KeyStore> key_store;
  std::shared_ptr<Panels> panels;
  std::shared_ptr<Opener> opener;
  std::shared_ptr<Window> window;
  std::shared_ptr<System> system;
};

}  // namespace corvane::platform
