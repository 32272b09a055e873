/*
 * Builds the main window, a GTK window holding one WebKit view. The view's context serves two
 * custom schemes: the app scheme from the embedded files and the ipc scheme as the command
 * transport. serve_command admits each ipc request through the bridge rules, reads its body within
 * the command's limit and hands it to the CommandRunner's threads. The answer and any progress
 * messages go back through run_on_main before they touch WebKit. Impl holds the GTK objects and
 * the window geometry, which signal handlers update and a debounced timer saves. The constructor
 * wires all of this; start then paints, loads the page and shows the window.
 */
#include "app/main_window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <mutex>

#include "app/app_states.h"
#include "app/embedded_files.h"
#include "app/first_frame_view.h"
#include "app/setup_step.h"
#include "bridge/dispatcher.h"
#include "bridge/transport_rules.h"
#include "platform/linux/gtk_facilities.h"
#include "platform/linux/main_thread.h"
#include "platform/linux/window_state.h"

namespace corvane::app {

using platform::linux_impl::current_appearance;
using platform::linux_impl::kInitialHeight;
using platform::linux_impl::kInitialWidth;
using platform::linux_impl::kMinimumHeight;
using platform::linux_impl::kMinimumWidth;
using platform::linux_impl::load_window_geometry;
using platform::linux_impl::run_on_main;
using platform::linux_impl::save_window_geometry;
using platform::linux_impl::window_state_file;
using platform::linux_impl::WindowGeometry;

namespace {

constexpr char kAppScheme[] = "corvane";
constexpr char kIpcScheme[] = "ipc";
constexpr char kWindowLabel[] = "main";
// Any address with this prefix counts as the application's own page; blob addresses begin with
// "blob:" and so never match it.
constexpr char kAppPagePrefix[] = "corvane://localhost/";
constexpr char kAppBlobPrefix[] = "blob:corvane://localhost/";
constexpr unsigned kCommandThreads = 8;
// Commands that wait on panels, files, images, hashing or the network.
constexpr unsigned kBlockingThreads = 8;

// The answer's bytes stay in their wiping buffer until WebKit is done with them.
GInputStream* stream_of(SecureText bytes) {
  // The SecureText moves to the heap and GBytes points at its bytes without copying them; the free
  // function deletes it once the stream drops the last reference.
  auto* owned = new SecureText(std::move(bytes));
  GBytes* gbytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                              [](gpointer p) { delete static_cast<SecureText*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(gbytes);
  // Drops this function's reference; the memory stream keeps its own until WebKit has read it.
  g_bytes_unref(gbytes);
  return stream;
}

void finish(WebKitURISchemeRequest* request, int status, const std::string& content_type, SecureText body,
            const std::map<std::string, std::string>& headers) {
  // The length is read before the body is moved into the stream.
  const gint64 length = static_cast<gint64>(body.size());
  GInputStream* stream = stream_of(std::move(body));
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The header list replaces the response's headers, the content type too:
  // without it here, the page could not tell bytes from JSON.
  if (!content_type.empty()) soup_message_headers_replace(soup_headers, "Content-Type", content_type.c_str());
  for (const auto& [name, value] : headers) soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, soup_headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The response and stream were handed to the request, which holds its own references, so ours
  // are released.
  g_object_unref(response);
  g_object_unref(stream);
}

// Reads the whole body; a failed read or a body over the limit is reported,
// never passed on in part.
bridge::BodyRead read_body(WebKitURISchemeRequest* request, std::size_t limit, std::size_t size_hint,
                           SecureText& body) {
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  // A request without a body stream counts as an empty, complete body.
  if (stream == nullptr) return bridge::BodyRead::Complete;
  const auto result = bridge::read_body(
      [stream](char* buffer, std::size_t size) -> ssize_t {
        GError* error = nullptr;
        const gssize n = g_input_stream_read(stream, buffer, size, nullptr, &error);
        // Any read error becomes -1, which bridge::read_body reports as a failed read instead of
        // passing on a partial body.
        if (error != nullptr) {
          g_error_free(error);
          return -1;
        }
        return n;
      },
      limit, body, size_hint);
  // The body stream's reference is released once the whole body has been read.
  g_object_unref(stream);
  return result;
}

// Names are lowercased so that later lookups such as "content-length" match however the page
// spelled them; if a name repeats, the last value wins.
std::map<std::string, std::string> request_headers(WebKitURISchemeRequest* request) {
  std::map<std::string, std::string> out;
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (headers == nullptr) return out;
  soup_message_headers_foreach(
      headers,
      [](const char* name, const char* value, gpointer data) {
        std::string key = name;
        for (auto& c : key) c = static_cast<char>(g_ascii_tolower(c));
        (*static_cast<std::map<std::string, std::string>*>(data))[key] = value;
      },
      &out);
  return out;
}

// Signal handlers as lambdas without captures; a plain function call, unlike
// the G_CALLBACK macro, lets their bodies hold commas.
template <typename Fn>
GCallback as_callback(Fn* fn) {
  // Callers pass +lambda, which turns a lambda without captures into a plain function pointer that
  // can be cast.
  return reinterpret_cast<GCallback>(fn);
}

// Channels from 0 to 255 become fractions, for example 51 becomes 0.2; the colour is always
// opaque.
GdkRGBA to_rgba(Rgb c) { return GdkRGBA{c.red / 255.0, c.green / 255.0, c.blue / 255.0, 1.0}; }

// Progress messages of one call: delivered through script evaluation, in
// order, each counted so the answer can say how many the interface must have
// delivered before it settles the call.
class ScriptChannels final : public bridge::ChannelFactory {
 public:
  explicit ScriptChannels(WebKitWebView* view) : view_(view) {}

  // Each channel keeps a raw pointer to this factory, so the factory must outlive every channel it
  // opens; serve_command keeps it alive by capturing its shared pointer in the answer callback.
  std::shared_ptr<bridge::ProgressChannel> open(std::uint64_t id) override {
    struct Channel final : bridge::ProgressChannel {
      ScriptChannels* owner;
      std::uint64_t id;
      void send(const bridge::Json& message) override { owner->deliver(id, message); }
    };
    auto channel = std::make_shared<Channel>();
    channel->owner = this;
    channel->id = id;
    return channel;
  }

  std::uint64_t sent() const { return sent_; }

 private:
  void deliver(std::uint64_t id, const bridge::Json& message) {
    // The count rises when a delivery is queued, not when its script runs.
    ++sent_;
    // message.dump() yields JSON, which is a valid script literal; the && guard makes the call do
    // nothing while the page has not defined its channels.
    const std::string script = "window.__corvaneChannels&&window.__corvaneChannels.deliver(" + std::to_string(id) +
                               "," + message.dump() + ");";
    WebKitWebView* view = view_;
    // deliver may run on a command thread, so the view is held until the main-thread task has used
    // it.
    g_object_ref(view);
    run_on_main([view, script] {
      webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
      g_object_unref(view);
    });
  }

  WebKitWebView* view_;
  // Atomic because commands raise it on worker threads while the answer callback reads it.
  std::atomic<std::uint64_t> sent_{0};
};

}  // namespace

struct MainWindow::Impl {
  AppStates& states;
  const bridge::Registry& registry;
  WindowOptions options;
  // Runs commands on kCommandThreads threads, plus kBlockingThreads threads for commands that
  // block.
  bridge::CommandRunner runner;

  GtkWindow* window = nullptr;
  WebKitWebContext* context = nullptr;
  WebKitWebView* view = nullptr;
  GtkCssProvider* background_css = nullptr;
  WindowGeometry geometry;
  // Zero means that no save is pending.
  guint save_timer = 0;

  Impl(AppStates& s, const bridge::Registry& registry, WindowOptions o)
      : states(s), registry(registry), options(std::move(o)), runner(registry, kCommandThreads, kBlockingThreads) {}

  // The web view's background and the window's CSS take the same colour, so that nothing of
  // another colour shows before the page paints.
  void paint_base_colour() {
    const Rgb colour = base_colour_for(current_appearance());
    const GdkRGBA rgba = to_rgba(colour);
    webkit_web_view_set_background_color(view, &rgba);
    const std::string css = "window { background-color: rgb(" + std::to_string(colour.red) + "," +
                            std::to_string(colour.green) + "," + std::to_string(colour.blue) + "); }";
    gtk_css_provider_load_from_data(background_css, css.c_str(), -1, nullptr);
  }

  void serve_app_file(WebKitURISchemeRequest* request) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    // A request without a path is treated as "/" and so serves the page.
    const auto file = serve_embedded(path ? path : "/");
    if (!file) {
      finish(request, 404, "text/plain; charset=utf-8", "not found", {});
      return;
    }
    std::map<std::string, std::string> headers = {{"Cache-Control", "no-store"}};
    if (file->is_page) headers["Content-Security-Policy"] = content_security_policy();
    finish(request, 200, file->content_type, file->bytes, headers);
  }

  // The view shows the application's own page (not a document it was sent to).
  bool shows_app_page() const {
    const char* uri = webkit_web_view_get_uri(view);
    return uri != nullptr && g_str_has_prefix(uri, kAppPagePrefix);
  }

  void serve_command(WebKitURISchemeRequest* request) {
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    std::string name = raw_path ? raw_path : "";
    if (!name.empty() && name.front() == '/') name.erase(0, 1);
    // The call counts as coming from the page only when it comes from this window's view and that
    // view shows the app page; a view that shows a blob document it made fails shows_app_page.
    bridge::IncomingCall incoming{webkit_uri_scheme_request_get_web_view(request) == view && shows_app_page(),
                                  method ? method : "", std::move(name), request_headers(request)};
    const bridge::Admission admission = bridge::admit(registry, incoming);
    // Only the application's own page may read what the transport answers.
    const std::map<std::string, std::string> cors =
        admission.kind == bridge::Admission::Kind::Refused && admission.status == 403
            ? std::map<std::string, std::string>{}
            : std::map<std::string, std::string>{
                  {"Access-Control-Allow-Origin", bridge::kAppOrigin},
                  {"Access-Control-Allow-Methods", "POST"},
                  {"Access-Control-Allow-Headers", "content-type, x-handle, x-offset"},
                  {"Access-Control-Expose-Headers", "x-progress-count"},
                  {"Vary", "Origin"},
              };
    // A preflight is answered with 204 and the CORS headers alone.
    if (admission.kind == bridge::Admission::Kind::Preflight) {
      finish(request, 204, "text/plain", SecureText(), cors);
      return;
    }
    if (admission.kind == bridge::Admission::Kind::Refused) {
      finish(request, admission.status, "text/plain; charset=utf-8", SecureText(admission.text), cors);
      return;
    }
    std::size_t announced = 0;
    if (const auto length = incoming.headers.find("content-length"); length != incoming.headers.end()) {
      // A value that does not parse as a number gives 0, for example "abc"; the read below still
      // enforces the limit.
      announced = static_cast<std::size_t>(g_ascii_strtoull(length->second.c_str(), nullptr, 10));
    }
    const std::size_t limit = admission.spec->options.max_body_bytes;
    // A body announced as too large is refused before a single byte is read.
    if (announced > limit) {
      finish(request, 413, "text/plain; charset=utf-8", SecureText(bridge::kBodyTooLargeText), cors);
      return;
    }
    SecureText body;
    // The announced length serves only as a size hint; the limit is checked again while reading.
    switch (read_body(request, limit, announced, body)) {
      case bridge::BodyRead::TooLarge:
        finish(request, 413, "text/plain; charset=utf-8", SecureText(bridge::kBodyTooLargeText), cors);
        return;
      case bridge::BodyRead::Failed:
        finish(request, 400, "text/plain; charset=utf-8", SecureText(bridge::kBodyUnreadableText), cors);
        return;
      case bridge::BodyRead::Complete:
        break;
    }
    bridge::Call call{std::move(incoming.name), std::move(body), std::move(incoming.headers)};
    // The request and the view are held until the main-thread task has finished the response,
    // however long the command runs.
    g_object_ref(request);
    g_object_ref(view);
    auto channels = std::make_shared<ScriptChannels>(view);
    WebKitWebView* web_view = view;
    // The callback may run on a runner thread, so it only builds headers here and leaves all
    // WebKit work to run_on_main.
    runner.run(std::move(call), channels, [request, web_view, channels, cors](bridge::Answer answer) mutable {
      auto headers = cors;
      // Tells the page how many progress messages were queued for this call before its answer.
      headers["x-progress-count"] = std::to_string(channels->sent());
      // Kept behind a shared pointer so that the main-thread task can move the body out of it.
      auto shared = std::make_shared<bridge::Answer>(std::move(answer));
      run_on_main([request, web_view, shared, headers = std::move(headers)]() mutable {
        finish(request, shared->status, shared->content_type, std::move(shared->body), headers);
        g_object_unref(request);
        g_object_unref(web_view);
      });
    });
  }

  void remember_geometry() {
    // Each event restarts a 400 ms timer; a drag that fires every 50 ms saves once, 400 ms after
    // it stops.
    if (save_timer != 0) g_source_remove(save_timer);
    save_timer = g_timeout_add(
        400,
        [](gpointer data) -> gboolean {
          auto* self = static_cast<Impl*>(data);
          // Cleared before saving, because the source is about to finish and must not be removed
          // again later.
          self->save_timer = 0;
          self->save_geometry();
          return G_SOURCE_REMOVE;
        },
        this);
  }

  void save_geometry() {
    // An empty configuration directory turns off saving the geometry.
    if (!options.config_directory.empty()) {
      save_window_geometry(window_state_file(options.config_directory), kWindowLabel, geometry);
    }
  }
};

MainWindow::MainWindow(AppStates& states, const bridge::Registry& registry, WindowOptions options)
    : impl_(std::make_unique<Impl>(states, registry, std::move(options))) {
  Impl& s = *impl_;
  s.context = webkit_web_context_new();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(s.context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_secure(security, kIpcScheme);
  // Marking ipc as CORS-enabled lets the page call it across origins, subject to the headers that
  // serve_command sends.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kIpcScheme);
  // The Impl pointer given as data stays valid because impl_ owns it for the window's lifetime; no
  // destroy function is needed.
  webkit_web_context_register_uri_scheme(
      s.context, kAppScheme,
      [](WebKitURISchemeRequest* request, gpointer data) { static_cast<Impl*>(data)->serve_app_file(request); },
      &s, nullptr);
  webkit_web_context_register_uri_scheme(
      s.context, kIpcScheme,
      [](WebKitURISchemeRequest* request, gpointer data) { static_cast<Impl*>(data)->serve_command(request); },
      &s, nullptr);

#ifdef CORVANE_AUTOMATION
  if (s.options.automation) {
    webkit_web_context_set_automation_allowed(s.context, TRUE);
    g_signal_connect(s.context, "automation-started",
                     as_callback(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
                       auto* self = static_cast<Impl*>(data);
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, kProductName);
                       webkit_application_info_set_version(info, kProductVersionMajor, kProductVersionMinor,
                                                           kProductVersionPatch);
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       // A session asking for a new view gets this window's existing view.
                       g_signal_connect(session, "create-web-view",
                                        as_callback(+[](WebKitAutomationSession*, gpointer view) -> WebKitWebView* {
                                          return WEBKIT_WEB_VIEW(view);
                                        }),
                                        self->view);
                     }),
                     &s);
  }
#endif

  // The view is built in the custom context, so that both schemes resolve in it.
  s.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", s.context,
                                        "is-controlled-by-automation", s.options.automation ? TRUE : FALSE, nullptr));
  if (s.options.report_first_frame) install_first_frame_report(s.view);
  WebKitSettings* settings = webkit_web_view_get_settings(s.view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Console messages go to stdout only when automation is on.
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, s.options.automation);

  s.window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_widget_set_name(GTK_WIDGET(s.window), kWindowLabel);
  gtk_window_set_title(s.window, kProductName);
  GdkGeometry hints{};
  hints.min_width = kMinimumWidth;
  hints.min_height = kMinimumHeight;
  // The window cannot shrink below the minimum size.
  gtk_window_set_geometry_hints(s.window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_default_size(s.window, kInitialWidth, kInitialHeight);
  gtk_container_add(GTK_CONTAINER(s.window), GTK_WIDGET(s.view));

  s.background_css = gtk_css_provider_new();
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(s.window)),
                                 GTK_STYLE_PROVIDER(s.background_css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

  if (!s.options.config_directory.empty()) {
    // Size is restored always, position only when both coordinates were saved, and maximise last,
    // so that unmaximising returns to the saved size.
    if (auto saved = load_window_geometry(window_state_file(s.options.config_directory), kWindowLabel)) {
      s.geometry = *saved;
      gtk_window_set_default_size(s.window, saved->width, saved->height);
      if (saved->x && saved->y) gtk_window_move(s.window, *saved->x, *saved->y);
      if (saved->maximized) gtk_window_maximize(s.window);
    }
  }

  g_signal_connect(s.window, "configure-event", as_callback(+[](GtkWidget* w, GdkEvent*, gpointer data) -> gboolean {
                     auto* self = static_cast<Impl*>(data);
                     // Size and position are recorded only while the window is not maximised, so
                     // the saved values are those to restore.
                     if (!self->geometry.maximized) {
                       int width = 0, height = 0, x = 0, y = 0;
                       gtk_window_get_size(GTK_WINDOW(w), &width, &height);
                       gtk_window_get_position(GTK_WINDOW(w), &x, &y);
                       self->geometry.width = width;
                       self->geometry.height = height;
                       self->geometry.x = x;
                       self->geometry.y = y;
                     }
                     self->remember_geometry();
                     return FALSE;
                   }),
                   &s);
  g_signal_connect(s.window, "window-state-event",
                   as_callback(+[](GtkWidget*, GdkEventWindowState* event, gpointer data) -> gboolean {
                     auto* self = static_cast<Impl*>(data);
                     // The flag follows the maximised bit of the new window state.
                     self->geometry.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
                     self->remember_geometry();
                     return FALSE;
                   }),
                   &s);
  // Closing saves at once instead of waiting for the timer; FALSE lets the window close.
  g_signal_connect(s.window, "delete-event", as_callback(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     static_cast<Impl*>(data)->save_geometry();
                     return FALSE;
                   }),
                   &s);
  // Destroying the window ends the main loop and so the process.
  g_signal_connect(s.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  // The system appearance changes: repaint the base colour.
  GtkSettings* gtk_settings = gtk_settings_get_default();
  for (const char* property : {"notify::gtk-application-prefer-dark-theme", "notify::gtk-theme-name"}) {
    g_signal_connect(gtk_settings, property, as_callback(+[](GObject*, GParamSpec*, gpointer data) {
                       static_cast<Impl*>(data)->paint_base_colour();
                     }),
                     &s);
  }

  // Only the page's own scheme is shown in the window, and documents the page
  // made itself (blob: addresses of its origin, which previews use) in its
  // frames; web addresses of the allowed schemes open in the default
  // application, everything else is refused. Nothing is ever downloaded.
  g_signal_connect(s.view, "decide-policy",
                   as_callback(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer data) -> gboolean {
                     // A response whose type WebKit cannot show, which would become a download, is
                     // refused, and so is any main-frame document that is not the app page.
                     if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
                       auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
                       const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
                       const bool page = uri != nullptr && g_str_has_prefix(uri, kAppPagePrefix);
                       if (!webkit_response_policy_decision_is_mime_type_supported(response) ||
                           (webkit_response_policy_decision_is_main_frame_main_resource(response) && !page)) {
                         webkit_policy_decision_ignore(decision);
                         return TRUE;
                       }
                       return FALSE;
                     }
                     auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
                     WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
                     WebKitURIRequest* req = webkit_navigation_action_get_request(action);
                     const char* uri = webkit_uri_request_get_uri(req);
                     const std::string target = uri ? uri : "";
                     // Only in-place navigation to the app page or its blob documents goes ahead;
                     // new-window requests fall through to be ignored.
                     if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
                         (target.starts_with(kAppPagePrefix) || target.starts_with(kAppBlobPrefix))) {
                       return FALSE;
                     }
                     webkit_policy_decision_ignore(decision);
                     const bool allowed = target.starts_with("https://") || target.starts_with("http://") ||
                                          target.starts_with("mailto:") || target.starts_with("tel:");
                     // External addresses open only after a user's gesture; a script setting
                     // location to an https address without a click is ignored.
                     if (allowed && webkit_navigation_action_is_user_gesture(action)) {
                       static_cast<Impl*>(data)->states.facilities.opener->open_uri(target);
                     }
                     return TRUE;
                   }),
                   &s);
  g_signal_connect(s.context, "download-started",
                   as_callback(+[](WebKitWebContext*, WebKitDownload* download, gpointer) {
                     // Every download is cancelled as soon as it starts.
                     webkit_download_cancel(download);
                   }),
                   nullptr);

  // The window title follows the page's title (the company's display name).
  g_signal_connect(s.view, "notify::title", as_callback(+[](WebKitWebView* view, GParamSpec*, gpointer data) {
                     const char* title = webkit_web_view_get_title(view);
                     // An empty or missing title keeps the current window title.
                     if (title != nullptr && *title != '\0') {
                       gtk_window_set_title(static_cast<Impl*>(data)->window, title);
                     }
                   }),
                   &s);

  // The web view asks to close (for example when a WebDriver session ends):
  // close the window, which ends the process.
  g_signal_connect(s.view, "close", as_callback(+[](WebKitWebView*, gpointer data) {
                     auto* self = static_cast<Impl*>(data);
                     self->save_geometry();
                     // Destroying the window emits destroy, which quits the main loop.
                     gtk_widget_destroy(GTK_WIDGET(self->window));
                   }),
                   &s);

  // Notifications are the page's to raise; other permissions are refused.
  g_signal_connect(s.view, "permission-request",
                   as_callback(+[](WebKitWebView*, WebKitPermissionRequest* request, gpointer) -> gboolean {
                     if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) {
                       webkit_permission_request_allow(request);
                     } else {
                       webkit_permission_request_deny(request);
                     }
                     return TRUE;
                   }),
                   nullptr);

  // The page's alert and confirm become native message boxes.
  g_signal_connect(s.view, "script-dialog",
                   as_callback(+[](WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) -> gboolean {
                     const auto type = webkit_script_dialog_get_dialog_type(dialog);
                     // Other dialog types return FALSE and keep WebKit's own handling.
                     if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
                     auto* self = static_cast<Impl*>(data);
                     GtkWidget* box = gtk_message_dialog_new(
                         self->window, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                         type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_BUTTONS_OK : GTK_BUTTONS_OK_CANCEL, "%s",
                         webkit_script_dialog_get_message(dialog));
                     gtk_window_set_title(GTK_WINDOW(box), gtk_window_get_title(self->window));
                     // Runs a nested main loop that blocks until the box is answered.
                     const int response = gtk_dialog_run(GTK_DIALOG(box));
                     gtk_widget_destroy(box);
                     if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
                       // Only OK confirms; closing the box counts as cancel.
                       webkit_script_dialog_confirm_set_confirmed(dialog, response == GTK_RESPONSE_OK);
                     }
                     return TRUE;
                   }),
                   &s);
}

MainWindow::~MainWindow() {
  // A pending timer is removed so that its callback never runs with a destroyed Impl.
  if (impl_->save_timer != 0) g_source_remove(impl_->save_timer);
  if (impl_->background_css) g_object_unref(impl_->background_css);
}

void MainWindow::start() {
  Impl& s = *impl_;
  // Previews left from an earlier run are cleared before the page loads.
  if (!s.options.data_directory.empty()) clear_left_over_previews(s.options.data_directory);
  s.paint_base_colour();
  webkit_web_view_load_uri(s.view, "corvane://localhost/index.html");
  gtk_widget_show_all(GTK_WIDGET(s.window));
}

void MainWindow::bring_forward() {
  GtkWindow* window = impl_->window;
  // Goes through run_on_main so that it can be called from outside the main thread, as happens on
  // a second launch.
  run_on_main([window] {
    gtk_window_deiconify(window);
    gtk_widget_show(GTK_WIDGET(window));
    gtk_window_present(window);
  });
}

}  // namespace corvane::app

namespace corvane::app {
// Returned as void* so the header need not include GTK; callers cast it to GtkWindow*.
void* MainWindow::gtk_window() const { return impl_->window; }
}  // namespace corvane::app
