// corvane-invoke: calls one host command without a window, through the same
// dispatcher and managed states as the application. For support scripts and
// black-box checks.
//
//   corvane-invoke COMMAND [JSON] [options]
//     --out FILE           write a raw-bytes answer to FILE instead of stdout
//     --body-file FILE     send FILE's bytes as the body of a binary command
//     --header NAME:VALUE  a request header (repeatable)
//     --pick PATH          answer the next open panel with PATH (repeatable)
//     --save PATH          answer the next save panel with PATH (repeatable)
//     --then COMMAND [JSON] run another command in the same process afterwards
//                          (handles live in memory); "$handle" in its JSON or
//                          headers is replaced by the latest handle answered
//   corvane-invoke --list-commands
//     prints the name of every registered command, one a line
//
// An answer that is itself a secret (a session value, the set-up secret, a
// parsed connection code) is printed only for the last command of a chain,
// the one that was asked for; earlier ones are only said to be withheld.
//
// Prints the JSON answer and exits 0; on a failed command prints the bare
// code and exits 1; a call the shell rejects prints its text on standard
// error and exits 2. Progress messages go to standard error as JSON lines.
#include <malloc.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "app/app_states.h"
#include "bridge/dispatcher.h"
#include "common/encoding.h"
#include "platform/linux/gio_opener.h"
#include "platform/linux/key_store_secret.h"
#include "platform/linux/system_linux.h"
#include "platform/test/fake_platform.h"

namespace {

using namespace corvane;

class StderrChannels final : public bridge::ChannelFactory {
 public:
  std::shared_ptr<bridge::ProgressChannel> open(std::uint64_t id) override {
    struct Channel final : bridge::ProgressChannel {
      std::uint64_t id;
      void send(const bridge::Json& message) override {
        std::cerr << bridge::Json{{"channel", id}, {"message", message}}.dump() << std::endl;
      }
    };
    auto channel = std::make_shared<Channel>();
    channel->id = id;
    return channel;
  }
};

// No window: icon and title changes are reported on standard error.
class HeadlessWindow final : public platform::Window {
 public:
  bool set_icon_png(const std::vector<std::uint8_t>& png) override {
    std::cerr << "window icon set (" << png.size() << " bytes of PNG)" << std::endl;
    return true;
  }
  void set_title(const std::string& title) override { std::cerr << "window title: " << title << std::endl; }
};

int usage() {
  std::cerr << "usage: corvane-invoke COMMAND [JSON] [--out FILE] [--body-file FILE] [--header NAME:VALUE]\n"
               "                      [--pick PATH]... [--save PATH]... [--then COMMAND [JSON]]...\n"
               "       corvane-invoke --list-commands\n";
  return 2;
}

std::filesystem::path executable_directory() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::current_path() : exe.parent_path();
}

}  // namespace

namespace {

// The handle of an answer: the answer itself when it is a handle, else its
// "handle" member.
std::optional<std::string> handle_in(const bridge::Json& answer) {
  if (answer.is_string() && is_handle(answer.get<std::string>())) return answer.get<std::string>();
  if (answer.is_object() && answer.contains("handle") && answer["handle"].is_string()) {
    return answer["handle"].get<std::string>();
  }
  return std::nullopt;
}

std::string replace_marker(std::string text, const std::string& handle) {
  const std::string marker = "$handle";
  for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at + handle.size())) {
    text.replace(at, marker.size(), handle);
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  // Large read buffers stay in the heap and are reused (see the app's main).
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  if (argc < 2) return usage();
  const bool list_commands = std::strcmp(argv[1], "--list-commands") == 0;
  if (list_commands && argc != 2) return usage();
  std::vector<bridge::Call> calls(1);
  std::string out_file;
  auto panels = std::make_shared<platform::test::FakePanels>();
  calls.back().name = argv[1];
  int i = list_commands ? argc : 2;
  if (i < argc && std::strncmp(argv[i], "--", 2) != 0) calls.back().body = argv[i++];
  for (; i < argc; ++i) {
    const std::string option = argv[i];
    if (i + 1 >= argc) return usage();
    const std::string value = argv[++i];
    if (option == "--then") {
      calls.emplace_back();
      calls.back().name = value;
      if (i + 1 < argc && std::strncmp(argv[i + 1], "--", 2) != 0) calls.back().body = argv[++i];
    } else if (option == "--out") {
      out_file = value;
    } else if (option == "--body-file") {
      std::ifstream in(value, std::ios::binary);
      if (!in) {
        std::cerr << "cannot read " << value << std::endl;
        return 2;
      }
      std::ostringstream bytes;
      bytes << in.rdbuf();
      calls.back().body = SecureText(bytes.str());
    } else if (option == "--header") {
      const auto colon = value.find(':');
      if (colon == std::string::npos) return usage();
      std::string name = value.substr(0, colon);
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      calls.back().headers[name] = value.substr(colon + 1);
    } else if (option == "--pick") {
      panels->answer_open(value);
    } else if (option == "--save") {
      panels->answer_save(value);
    } else {
      return usage();
    }
  }

  platform::Facilities facilities{std::make_shared<platform::linux_impl::SecretServiceKeyStore>(), panels,
                                  std::make_shared<platform::linux_impl::GioOpener>(), std::make_shared<HeadlessWindow>(),
                                  std::make_shared<platform::linux_impl::LinuxSystem>()};
  app::AppStates states(facilities, storage::Environment::from_process(),
                        executable_directory().parent_path() / "app" / "resources");
  bridge::Registry registry;
  states.register_commands(registry);
  if (list_commands) {
    for (const auto& name : registry.names()) std::cout << name << '\n';
    return 0;
  }

  StderrChannels channels;
  std::string handle;  // the latest handle any answer carried
  for (std::size_t n = 0; n < calls.size(); ++n) {
    bridge::Call call = std::move(calls[n]);
    for (auto& [name, value] : call.headers) value = replace_marker(value, handle);
    const bridge::CommandSpec* spec = registry.find(call.name);
    if (spec != nullptr && !spec->binary_body) call.body = SecureText(replace_marker(std::string(call.body.view()), handle));
    const bool last = n + 1 == calls.size();
    const bool secret = spec != nullptr && spec->options.secret_answer;
    const std::string name = call.name;
    const bridge::Answer answer = bridge::Dispatcher(registry).dispatch(std::move(call), &channels);
    switch (answer.kind) {
      case bridge::Answer::Kind::Json:
        if (secret && !last) {
          std::cerr << name << ": answer withheld (a secret; it is printed only for the last command)" << std::endl;
          break;
        }
        std::cout << answer.body << std::endl;
        if (!secret) {
          if (auto found = handle_in(bridge::Json::parse(answer.body.view(), nullptr, false))) handle = *found;
        }
        break;
      case bridge::Answer::Kind::Bytes:
        if (!out_file.empty() && last) {
          std::ofstream out(out_file, std::ios::binary | std::ios::trunc);
          out.write(answer.body.data(), static_cast<std::streamsize>(answer.body.size()));
          if (!out) {
            std::cerr << "cannot write " << out_file << std::endl;
            return 2;
          }
          std::cerr << answer.body.size() << " bytes written to " << out_file << std::endl;
        } else {
          std::cout.write(answer.body.data(), static_cast<std::streamsize>(answer.body.size()));
          std::cout.flush();
        }
        break;
      case bridge::Answer::Kind::CommandFailed:
        std::cout << bridge::Json::parse(answer.body.view()).get<std::string>() << std::endl;
        return 1;
      case bridge::Answer::Kind::Rejected:
        std::cerr << answer.body << std::endl;
        return 2;
    }
  }
  return 0;
}
