// Test steps and a progress recorder for runs.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "provision/steps/run.h"

namespace corvane::provision::test {

class RecordingChannel final : public bridge::ProgressChannel {
 public:
  void send(const bridge::Json& message) override {
    std::lock_guard lock(mutex_);
    events_.push_back(message);
  }
  std::vector<bridge::Json> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // "step:status" per event.
  std::vector<std::string> summary() const {
    std::vector<std::string> out;
    for (const auto& e : events()) out.push_back(e["step"].get<std::string>() + ":" + e["status"].get<std::string>());
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<bridge::Json> events_;
};

// A step whose outcomes a test chooses; it counts how it was used.
struct TestStep final : Step {
  std::function<Result<bool>(StepContext&)> on_verify = [](StepContext&) -> Result<bool> { return true; };
  std::function<Result<void>(StepContext&)> on_execute = [](StepContext&) -> Result<void> { return {}; };
  int verified = 0;
  int executed = 0;
  std::vector<std::vector<std::string>> allowed;  // the client's allow-list at each use

  Result<bool> verify(StepContext& context) override {
    ++verified;
    allowed.push_back(context.client().allowed_origins());
    return on_verify(context);
  }
  Result<void> execute(StepContext& context) override {
    ++executed;
    allowed.push_back(context.client().allowed_origins());
    return on_execute(context);
  }
};

// Test steps for every step of a plan not already in the table; the last one
// records a finished server.
inline std::map<ProvisionStep, std::shared_ptr<TestStep>> fill_with_test_steps(StepTable& table, Plan plan) {
  std::map<ProvisionStep, std::shared_ptr<TestStep>> added;
  for (const auto step : plan_steps(plan)) {
    if (table.contains(step)) continue;
    auto test_step = std::make_shared<TestStep>();
    if (step == ProvisionStep::HealthCheck) {
      test_step->on_execute = [](StepContext& context) -> Result<void> {
        SetupState& setup = context.setup();
        setup.backend_url = setup.project_ref ? "https://" + *setup.project_ref + ".supabase.test" : *setup.server_url;
        setup.publishable_key = "sb_publishable_test";
        return {};
      };
    }
    table[step] = test_step;
    added[step] = test_step;
  }
  return added;
}

}  // namespace corvane::provision::test
