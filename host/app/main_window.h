// The one window: a GTK window holding the web view that shows the embedded
// interface, with the application scheme, the command transport, the base
// colour, the saved window state and the second-launch handler.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "bridge/registry.h"

namespace corvane::app {

struct AppStates;

struct WindowOptions {
  std::filesystem::path config_directory;  // holds .window-state.json
  std::filesystem::path data_directory;    // empty when there is none
  bool automation = false;                 // hand the web view to WebDriver
  bool report_first_frame = false;         // print the start-up report (app/startup_report.h)
};

class MainWindow {
 public:
  // Creates the window (not yet shown). Must run on the main thread after gtk_init.
  MainWindow(AppStates& states, const bridge::Registry& registry, WindowOptions options);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // The set-up step, then the page load; shows the window.
  void start();
  // Second launch: restore when minimised, show, focus.
  void bring_forward();
  void* gtk_window() const;  // the GtkWindow*, for the facilities that attach to it

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::app
