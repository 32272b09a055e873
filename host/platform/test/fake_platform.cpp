/*
 * Implements in-memory doubles for the key store, panels, opener, window and system. Each double
 * guards its state with its own mutex, so module code on any thread can call it while a test reads
 * back what was recorded. The readers return copies taken under that lock. Answers come from
 * scripted state set beforehand: a behaviour, answer queues, success flags or stored facts.
 */
#include "platform/test/fake_platform.h"

namespace corvane::platform::test {

KeyStoreAnswer FakeKeyStore::get(const std::string& service, const std::string& account) {
  std::lock_guard lock(mutex_);
  // The call is counted before the behaviour check, so refused and unavailable calls are counted
  // too.
  ++get_calls_;
  if (behaviour_ == Behaviour::Unavailable) return {KeyStoreStatus::Unavailable, {}};
  if (behaviour_ == Behaviour::Refuse) return {KeyStoreStatus::Failed, {}};
  // Items are keyed by the (service, account) pair, and both parts must match.
  const auto it = items_.find({service, account});
  if (it == items_.end()) return {KeyStoreStatus::NotFound, {}};
  return {KeyStoreStatus::Found, it->second};
}

KeyStoreStatus FakeKeyStore::add(const std::string& service, const std::string& account,
                                 const SecureBytes& data) {
  std::lock_guard lock(mutex_);
  ++add_calls_;
  if (behaviour_ == Behaviour::Unavailable) return KeyStoreStatus::Unavailable;
  if (behaviour_ == Behaviour::Refuse) return KeyStoreStatus::Failed;
  // emplace leaves an existing item untouched, so a second add answers AlreadyExists and keeps the
  // first data; a new item answers Found.
  if (!items_.emplace(std::make_pair(service, account), data).second) return KeyStoreStatus::AlreadyExists;
  return KeyStoreStatus::Found;
}

void FakeKeyStore::set_behaviour(Behaviour behaviour) {
  std::lock_guard lock(mutex_);
  behaviour_ = behaviour;
}

void FakeKeyStore::put(const std::string& service, const std::string& account, SecureBytes data) {
  std::lock_guard lock(mutex_);
  // Unlike add, put overwrites an existing item, ignores the behaviour and is not counted.
  items_[{service, account}] = std::move(data);
}

int FakeKeyStore::get_calls() const { std::lock_guard lock(mutex_); return get_calls_; }
int FakeKeyStore::add_calls() const { std::lock_guard lock(mutex_); return add_calls_; }
std::size_t FakeKeyStore::item_count() const { std::lock_guard lock(mutex_); return items_.size(); }

std::optional<std::string> FakePanels::open_file(const OpenPanelRequest& request) {
  std::lock_guard lock(mutex_);
  // The request is recorded even when no answer is queued.
  open_requests_.push_back(request);
  // An empty queue answers nullopt, the same as a cancel. A queued nullopt also cancels, but it
  // uses up its place in the queue.
  if (open_answers_.empty()) return std::nullopt;
  auto answer = open_answers_.front();
  open_answers_.pop_front();
  return answer;
}

std::optional<std::string> FakePanels::save_file(const SavePanelRequest& request) {
  std::lock_guard lock(mutex_);
  save_requests_.push_back(request);
  if (save_answers_.empty()) return std::nullopt;
  auto answer = save_answers_.front();
  save_answers_.pop_front();
  return answer;
}

void FakePanels::answer_open(std::optional<std::string> path) {
  std::lock_guard lock(mutex_);
  open_answers_.push_back(std::move(path));
}
void FakePanels::answer_save(std::optional<std::string> path) {
  std::lock_guard lock(mutex_);
  save_answers_.push_back(std::move(path));
}
// These return copies of the recorded requests, taken under the lock.
std::vector<OpenPanelRequest> FakePanels::open_requests() const { std::lock_guard lock(mutex_); return open_requests_; }
std::vector<SavePanelRequest> FakePanels::save_requests() const { std::lock_guard lock(mutex_); return save_requests_; }

bool FakeOpener::open_uri(const std::string& uri) {
  std::lock_guard lock(mutex_);
  // The prefix tells URI opens and path opens apart in the one list; for example
  // open_path("/tmp/a") records "path:/tmp/a".
  opened_.push_back("uri:" + uri);
  return succeed_;
}
bool FakeOpener::open_path(const std::string& path) {
  std::lock_guard lock(mutex_);
  opened_.push_back("path:" + path);
  return succeed_;
}
bool FakeOpener::reveal_path(const std::string& path) {
  std::lock_guard lock(mutex_);
  // Reveals go to their own list, without a prefix.
  revealed_.push_back(path);
  return succeed_;
}
void FakeOpener::set_succeed(bool succeed) { std::lock_guard lock(mutex_); succeed_ = succeed; }
std::vector<std::string> FakeOpener::opened() const { std::lock_guard lock(mutex_); return opened_; }
std::vector<std::string> FakeOpener::revealed() const { std::lock_guard lock(mutex_); return revealed_; }

bool FakeWindow::set_icon_png(const std::vector<std::uint8_t>& png) {
  std::lock_guard lock(mutex_);
  // The icon is recorded whether or not the call is scripted to fail.
  icons_.push_back(png);
  return succeed_;
}
void FakeWindow::set_title(const std::string& title) { std::lock_guard lock(mutex_); titles_.push_back(title); }
void FakeWindow::set_succeed(bool succeed) { std::lock_guard lock(mutex_); succeed_ = succeed; }
std::vector<std::vector<std::uint8_t>> FakeWindow::icons() const { std::lock_guard lock(mutex_); return icons_; }
std::vector<std::string> FakeWindow::titles() const { std::lock_guard lock(mutex_); return titles_; }

SystemFacts FakeSystem::facts() { std::lock_guard lock(mutex_); return facts_; }
bool FakeSystem::notify(const std::string& title, const std::string& body) {
  std::lock_guard lock(mutex_);
  // Every notification is recorded and answered with true; there is no switch to make it fail.
  notifications_.emplace_back(title, body);
  return true;
}
void FakeSystem::set_facts(SystemFacts facts) { std::lock_guard lock(mutex_); facts_ = std::move(facts); }
std::vector<std::pair<std::string, std::string>> FakeSystem::notifications() const {
  std::lock_guard lock(mutex_);
  return notifications_;
}

}  // namespace corvane::platform::test
