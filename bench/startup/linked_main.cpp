// The agent's start-up as `--version` sees it: a program linked with every library of the agent and
// with each outside library they load, that prints one line and exits. The calls below run only
// with "--exercise"; they make the linker keep each library as the agent will, so the loader maps
// and relocates all of them when the program starts.
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "agent/config/file_config.h"
#include "agent/wire/checkin.h"
#include "base/digest.h"
#include "base/log/log_file.h"
#include "base/time/rfc3339.h"
#include "base/url/url.h"
#include "desktop/protocol/response.h"
#include "platform/private_file.h"
#include "quickjs.h"
#include "runner/browser/discovery.h"
#include "runner/image/png.h"
#include "spec/file/loader.h"
#include "spec/promql/promql.h"

namespace {

// Touches each library with the text given; the answers only count towards the exit status.
int exercise(std::string_view text) {
  int failures = 0;
  failures += !tav::agent::read_file_config(text).has_value();
  failures += !tav::agent::read_checkin_response(text).has_value();
  failures += !tav::spec::load_spec_file("startup.toml", text).has_value();
  failures += !tav::spec::check_promql(text).has_value();
  failures += !tav::url::parse(text).has_value();
  failures += !tav::time::parse_rfc3339(text).has_value();
  failures += !tav::desktop::deserialize_response(text).has_value();
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  failures += !tav::runner::decode_png(std::span(bytes, text.size())).has_value();
  failures += tav::sha256_hex(std::span(bytes, text.size())).empty();
  failures += !tav::platform::write_private_file(std::string(text), text).has_value();
  failures += tav::log::open_agent_log(std::string(text)) == nullptr;
  failures += tav::runner::browser_product_from_path(text) == tav::runner::BrowserProduct::Edge;
  JSRuntime* runtime = JS_NewRuntime();
  failures += runtime == nullptr;
  if (runtime != nullptr) JS_FreeRuntime(runtime);
  return failures;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::string_view(argv[1]) == "--exercise") return exercise(argv[2]) == 0 ? 0 : 1;
  std::puts("linked 0");
  return 0;
}
