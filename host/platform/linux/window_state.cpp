/*
 * Keeps a single JSON object on disk that maps each window label to its width, height, maximised
 * flag and optional position. Loading reads the whole file and checks one label's entry. Saving
 * reads the whole file, replaces one label's entry and writes everything back atomically, so the
 * entries of other labels survive.
 */
#include "platform/linux/window_state.h"

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "storage/storage.h"

namespace corvane::platform::linux_impl {
namespace {

nlohmann::json read_json(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return nlohmann::json::object();
  std::ostringstream text;
  text << in.rdbuf();
  // Parsing runs without exceptions: malformed text, or any top-level value other than an object,
  // becomes an empty object.
  auto json = nlohmann::json::parse(text.str(), nullptr, false);
  return json.is_object() ? json : nlohmann::json::object();
}

// Accepts signed and unsigned integers, but not 1440.0 or "1440".
bool is_int(const nlohmann::json& value) { return value.is_number_integer(); }

}  // namespace

std::filesystem::path window_state_file(const std::filesystem::path& config_directory) {
  return config_directory / ".window-state.json";
}

std::optional<WindowGeometry> load_window_geometry(const std::filesystem::path& file, const std::string& label) {
  const auto all = read_json(file);
  const auto it = all.find(label);
  if (it == all.end() || !it->is_object()) return std::nullopt;
  const auto& w = *it;
  if (!w.contains("width") || !w.contains("height") || !is_int(w["width"]) || !is_int(w["height"])) {
    return std::nullopt;
  }
  WindowGeometry g;
  // Small stored sizes are raised to the minimum; for example a stored width of 800 loads as 1280.
  g.width = std::max(w["width"].get<int>(), kMinimumWidth);
  g.height = std::max(w["height"].get<int>(), kMinimumHeight);
  // The position is kept only when both coordinates are integers; otherwise x and y stay empty.
  if (w.contains("x") && w.contains("y") && is_int(w["x"]) && is_int(w["y"])) {
    g.x = w["x"].get<int>();
    g.y = w["y"].get<int>();
  }
  g.maximized = w.value("maximized", false);
  return g;
}

bool save_window_geometry(const std::filesystem::path& file, const std::string& label,
                          const WindowGeometry& geometry) {
  auto all = read_json(file);
  nlohmann::json entry = {{"width", geometry.width}, {"height", geometry.height}, {"maximized", geometry.maximized}};
  // A position with only one coordinate known is not written.
  if (geometry.x && geometry.y) {
    entry["x"] = *geometry.x;
    entry["y"] = *geometry.y;
  }
  all[label] = entry;
  const std::string text = all.dump();
  // The answer is true only when the atomic write reports success.
  return storage::atomic_write(file, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()))
      .has_value();
}

}  // namespace corvane::platform::linux_impl
