#include "platform/places.h"

#include <unistd.h>

#include <array>
#include <climits>
#include <string_view>

#include "base/text/utf8.h"

namespace tav::platform {

std::filesystem::path default_data_dir() { return "/var/lib/tavolin-agent"; }

std::filesystem::path default_config_path() { return "/etc/tavolin-agent/agent.toml"; }

std::string host_name() {
  // HOST_NAME_MAX excludes the terminating NUL; one more byte keeps a truncated name terminated.
  std::array<char, HOST_NAME_MAX + 2> buffer{};
  if (::gethostname(buffer.data(), buffer.size() - 1) != 0) return {};
  const std::string_view name(buffer.data());
  return text::to_valid_utf8(name);
}

}  // namespace tav::platform
