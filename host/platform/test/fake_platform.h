// Scriptable stand-ins for the operating-system facilities, used by the tests
// and by the headless command runner.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace corvane::platform::test {

// A key store in memory. `behaviour` scripts the answers: Normal keeps items;
// Unavailable answers "no key store available"; Refuse answers Failed (the
// user refused the access prompt). Counts every call.
class FakeKeyStore final : public KeyStore {
 public:
  enum class Behaviour { Normal, Unavailable, Refuse };
  explicit FakeKeyStore(Behaviour behaviour = Behaviour::Normal) : behaviour_(behaviour) {}

  KeyStoreAnswer get(const std::string& service, const std::string& account) override;
  KeyStoreStatus add(const std::string& service, const std::string& account,
                     const SecureBytes& data) override;

  void set_behaviour(Behaviour behaviour);
  // Puts an item in place directly (for example one of the wrong size).
  void put(const std::string& service, const std::string& account, SecureBytes data);
  int get_calls() const;
  int add_calls() const;
  std::size_t item_count() const;

 private:
  mutable std::mutex mutex_;
  Behaviour behaviour_;
  std::map<std::pair<std::string, std::string>, SecureBytes> items_;
  int get_calls_ = 0;
  int add_calls_ = 0;
};

// Panels answer from queues of scripted answers; an empty queue cancels.
class FakePanels final : public Panels {
 public:
  std::optional<std::string> open_file(const OpenPanelRequest& request) override;
  std::optional<std::string> save_file(const SavePanelRequest& request) override;

  void answer_open(std::optional<std::string> path);
  void answer_save(std::optional<std::string> path);
  std::vector<OpenPanelRequest> open_requests() const;
  std::vector<SavePanelRequest> save_requests() const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::optional<std::string>> open_answers_, save_answers_;
  std::vector<OpenPanelRequest> open_requests_;
  std::vector<SavePanelRequest> save_requests_;
};

// Records what was opened or revealed; `succeed` scripts the answer.
class FakeOpener final : public Opener {
 public:
  bool open_uri(const std::string& uri) override;
  bool open_path(const std::string& path) override;
  bool reveal_path(const std::string& path) override;

  void set_succeed(bool succeed);
  std::vector<std::string> opened() const;    // "uri:..." or "path:..."
  std::vector<std::string> revealed() const;

 private:
  mutable std::mutex mutex_;
  bool succeed_ = true;
  std::vector<std::string> opened_, revealed_;
};

class FakeWindow final : public Window {
 public:
  bool set_icon_png(const std::vector<std::uint8_t>& png) override;
  void set_title(const std::string& title) override;

  void set_succeed(bool succeed);
  std::vector<std::vector<std::uint8_t>> icons() const;
  std::vector<std::string> titles() const;

 private:
  mutable std::mutex mutex_;
  bool succeed_ = true;
  std::vector<std::vector<std::uint8_t>> icons_;
  std::vector<std::string> titles_;
};

class FakeSystem final : public System {
 public:
  explicit FakeSystem(SystemFacts facts = {std::nullopt, "test-host"}) : facts_(std::move(facts)) {}
  SystemFacts facts() override;
  bool notify(const std::string& title, const std::string& body) override;
  void set_facts(SystemFacts facts);
  std::vector<std::pair<std::string, std::string>> notifications() const;

 private:
  mutable std::mutex mutex_;
  SystemFacts facts_;
  std::vector<std::pair<std::string, std::string>> notifications_;
};

// All five facilities as doubles, ready to hand to the modules.
struct FakeFacilities {
  std::shared_ptr<FakeKeyStore> key_store = std::make_shared<FakeKeyStore>();
  std::shared_ptr<FakePanels> panels = std::make_shared<FakePanels>();
  std::shared_ptr<FakeOpener> opener = std::make_shared<FakeOpener>();
  std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();
  std::shared_ptr<FakeSystem> system = std::make_shared<FakeSystem>();
  Facilities facilities() const { return {key_store, panels, opener, window, system}; }
};

}  // namespace corvane::platform::test
