// A stand-in for Chromium that the launch tests start instead of a browser. It behaves as the
// "--fake-*" arguments (passed as operator arguments) tell it:
//   --fake-record=<file>      write each argument on a line of <file> first
//   --fake-pid-file=<file>    write the process id to <file> first
//   --fake-stderr-lines=<n>   write "line 1" ... "line <n>" to standard error, then exit
//   --fake-exit               exit at once
//   --fake-product=<text>     the "product" of Browser.getVersion (default HeadlessChrome/130.0.0.0)
//   --fake-user-agent=<text>  its "userAgent"
//   --fake-attach-error=<m>   fail Target.setAutoAttach with the message <m>
//   --fake-cut-answer         answer Browser.getVersion with half a message, close the pipe, live on
//   --fake-ignore-close       neither answer Browser.close nor exit
// Without instructions it answers Browser.getVersion and Target.setAutoAttach, and exits on
// Browser.close after answering it. Commands arrive on descriptor 3, answers leave on descriptor 4.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/value.h"
#include "runner/cdp/pipe_framing.h"

namespace {

using tav::json::Value;

constexpr int kCommandsFd = 3;
constexpr int kAnswersFd = 4;

void answer(std::uint64_t id, const Value& result) {
  tav::runner::cdp::write_frame(kAnswersFd, tav::json::write_compact(Value{{"id", id}, {"result", result}}));
}

[[noreturn]] void live_on() {
  while (true) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string, std::less<>> options;
  std::optional<std::string> record;
  for (int index = 1; index < argc; ++index) {
    const std::string_view arg = argv[index];
    if (!arg.starts_with("--fake-")) continue;
    const auto equals = arg.find('=');
    options[std::string(arg.substr(0, equals))] =
        equals == std::string_view::npos ? "" : std::string(arg.substr(equals + 1));
  }
  if (const auto found = options.find("--fake-record"); found != options.end()) {
    std::ofstream out(found->second);
    for (int index = 1; index < argc; ++index) out << argv[index] << '\n';
  }
  if (const auto found = options.find("--fake-pid-file"); found != options.end()) {
    std::ofstream(found->second) << ::getpid() << '\n';
  }
  if (const auto found = options.find("--fake-stderr-lines"); found != options.end()) {
    const int count = std::atoi(found->second.c_str());
    for (int line = 1; line <= count; ++line) std::fprintf(stderr, "line %d\n", line);
    return 3;
  }
  if (options.contains("--fake-exit")) return 0;

  tav::runner::cdp::FrameReader reader(kCommandsFd);
  while (const auto frame = reader.next()) {
    auto command = tav::json::parse(*frame);
    if (!command || !command.value().is_object()) continue;
    const auto id = command.value()["id"].get<std::uint64_t>();
    const auto method = command.value()["method"].get<std::string>();
    if (method == "Browser.getVersion") {
      if (options.contains("--fake-cut-answer")) {
        tav::runner::cdp::write_frame(kAnswersFd, R"({"id":1,"resu)");
        ::close(kAnswersFd);
        live_on();
      }
      const auto product =
          options.contains("--fake-product") ? options["--fake-product"] : "HeadlessChrome/130.0.0.0";
      answer(id, Value{{"product", product}, {"userAgent", options["--fake-user-agent"]}});
    } else if (method == "Target.setAutoAttach") {
      if (const auto found = options.find("--fake-attach-error"); found != options.end()) {
        tav::runner::cdp::write_frame(
            kAnswersFd,
            tav::json::write_compact(Value{{"id", id}, {"error", Value{{"message", found->second}}}}));
        continue;
      }
      answer(id, Value::object());
    } else if (method == "Browser.close") {
      if (options.contains("--fake-ignore-close")) continue;
      answer(id, Value::object());
      return 0;
    } else {
      answer(id, Value::object());
    }
  }
  return 0;
}
