// Reading `agent.toml`: the time of a typical file and of hostile ones, each at two sizes so that
// the growth shows (linear: about twice the time for twice the input). Prints one line per input:
//   <name> <bytes> <median ms of the runs>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "agent/config/file_config.h"

namespace {

std::string dotted_key(std::size_t segments) {
  std::string key = "a";
  for (std::size_t index = 1; index < segments; ++index) key += ".a";
  return key;
}

// A refused value (a text where a count belongs) on one line of about `bytes` bytes, a URL every
// seven bytes and no "@" among them.
std::string long_url_line(std::size_t bytes) {
  std::string urls;
  while (urls.size() < bytes) urls += "s://h:p";
  return "concurrency = \"" + urls + "\"\n";
}

// A `no_proxy` list of about `bytes` bytes on one line whose last element is refused.
std::string long_no_proxy(std::size_t bytes) {
  std::string text = "no_proxy = [";
  while (text.size() < bytes) text += "\"http://user:pw@host.example:8080/\", ";
  return text + "1]\n";
}

std::string typical_file() {
  return R"(server_url = "https://tavolin.example/agent"
enrollment_token_file = "/etc/tavolin-agent/token"
chromium_args = ["--lang=de", "--window-size=1280,800"]
proxy = "http://user:secret@proxy.example:3128"
no_proxy = ["intranet.example", "10.0.0.0/8"]
concurrency = 4
explore = true
desktop_apps = ["calc", "SAP Logon"]

[desktop_app_profiles.calc]
app = "calc.exe"

[desktop_app_profiles."SAP Logon"]
app = 'C:\sap\saplogon.exe'
args = ["-x"]
sap_scripting = true
)";
}

std::size_t refused_bytes = 0;

double median_ms(const std::string& text, int runs) {
  std::vector<double> times;
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    const auto config = tav::agent::config::read_file_config(text);
    const auto end = std::chrono::steady_clock::now();
    if (!config.has_value()) refused_bytes += config.error().text().size();  // keeps the work observable
    times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main() {
  struct Input {
    const char* name;
    std::string text;
    int runs;
  };
  const Input inputs[] = {
      {"typical_file", typical_file(), 2001},
      {"key_10000_segments", dotted_key(10000) + " = 1\n", 21},
      {"key_20000_segments", dotted_key(20000) + " = 1\n", 21},
      {"header_45000_segments", "[" + dotted_key(45000) + "]\n", 21},
      {"refused_url_line_1MiB", long_url_line(1 << 20), 5},
      {"refused_url_line_2MiB", long_url_line(2 << 20), 5},
      {"refused_no_proxy_1MiB", long_no_proxy(1 << 20), 5},
      {"refused_no_proxy_2MiB", long_no_proxy(2 << 20), 5},
  };
  for (const Input& input : inputs) {
    std::printf("%-24s %9zu bytes %10.3f ms\n", input.name, input.text.size(),
                median_ms(input.text, input.runs));
  }
  std::printf("(%zu bytes of messages)\n", refused_bytes);
  return 0;
}
