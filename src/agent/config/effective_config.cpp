/*
 * Merges the parsed file and the command-line options into one checked configuration.
 * load_run_config and load_config differ in which file they read and whether options take part;
 * both end in merge_config, which fills the result field by field and returns at the first failed
 * check. Its order matters: exploration, the desktop user and the app lists are settled before the
 * checks that combine them, and the token is read from its file before an empty one is dropped.
 */
#include "agent/config/effective_config.h"

#include <fmt/core.h>

#include <algorithm>
#include <utility>

#include "agent/config/file_read.h"
#include "base/path_text.h"
#include "base/text/split.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "platform/places.h"
#include "runner/browser/discovery.h"

namespace tav::agent::config {
namespace {

// The token file holds one token; anything much larger is no token file.
constexpr std::size_t kMaxTokenFileBytes = 64 * 1024;
constexpr std::uint32_t kDefaultConcurrency = 2;
constexpr std::uint32_t kDefaultExploreSessions = 2;

bool is_blank(std::string_view text) { return text::trim_white_space(text).empty(); }

template <typename T>
std::optional<T> first_of(std::optional<T> option, std::optional<T> key) {
  return option ? std::move(option) : std::move(key);
}

// The two sources differ in type: the option is already a path, while the file's key is UTF-8 text
// that is converted only when it is used.
std::optional<std::filesystem::path> path_of(std::optional<std::filesystem::path> option,
                                             std::optional<std::string> key) {
  if (option) return option;
  if (key) return path_from_utf8(*key);
  return std::nullopt;
}

// The pieces of a comma-separated option, each trimmed, empty ones dropped.
std::vector<std::string> split_names(std::string_view text) {
  const std::vector<std::string_view> pieces = text::split_trimmed(text, ',', text::EmptyPieces::Drop);
  // The pieces are views into `text`, so they are copied into strings that outlive it.
  return {pieces.begin(), pieces.end()};
}

Result<std::optional<std::string>> read_token_file(const std::string& configured_path) {
  auto content = read_whole_file(configured_path, kMaxTokenFileBytes, IfMissing::Fail);
  if (!content) return content.error().with_context(configured_path);
  const std::string& text = *content.value();
  if (!text::is_valid_utf8(text)) return make_error("{}: {}", configured_path, kNotUtf8Text);
  // Trimming removes a final line feed, so "abc\n" gives "abc". A file of white space alone gives
  // an empty token, which merge_config later turns into none.
  return std::optional<std::string>(text::trim_white_space(text));
}

// Runs on the merged value, so a zero is refused rather than replaced: option 0 over a file's 4
// fails, and only an absent value takes the default.
Result<std::uint32_t> at_least_one(std::uint32_t value, std::string_view name) {
  if (value == 0) return make_error("{} must be at least 1", name);
  return value;
}

}  // namespace

ConfigContext ConfigContext::of_system() {
  return ConfigContext{.default_config_path = platform::default_config_path(),
                       .data_dir = platform::default_data_dir(),
                       .environment = process_environment()};
}

// The qualifier is needed: an unqualified call here would find this function itself and recurse.
std::filesystem::path default_config_path() { return platform::default_config_path(); }

Result<EffectiveConfig> merge_config(FileConfig file, RunArgs options, const ConfigContext& context) {
  EffectiveConfig config;

  auto server_url = first_of(std::move(options.server_url), std::move(file.server_url));
  if (!server_url) return Error("server_url is not set (config file, --server-url or TAVOLIN_SERVER_URL)");
  if (!server_url->starts_with("https://") && !server_url->starts_with("http://")) {
    return Error("server_url must be an http(s) URL");
  }
  config.server_url = std::move(*server_url);

  config.enrollment_token = first_of(std::move(options.enrollment_token), std::move(file.enrollment_token));
  // The token file is opened only when neither source gives a token directly. An empty token still
  // counts as given, so it keeps the file unread and ends as no token at all.
  if (!config.enrollment_token && file.enrollment_token_file) {
    TAV_TRY(config.enrollment_token, read_token_file(*file.enrollment_token_file));
  }

  TAV_TRY(config.concurrency,
          at_least_one(first_of(options.concurrency, file.concurrency).value_or(kDefaultConcurrency),
                       "concurrency"));
  TAV_TRY(
      config.case_concurrency,
      at_least_one(first_of(options.case_concurrency, file.case_concurrency).value_or(kDefaultConcurrency),
                   "case_concurrency"));

  // While exploration is off, explore_sessions keeps its 0 and a configured session count is not
  // even checked, so a 0 there is no error.
  const bool explore = options.explore || file.explore.value_or(false);
  if (explore) {
    TAV_TRY(config.explore_sessions,
            at_least_one(
                first_of(options.explore_sessions, file.explore_sessions).value_or(kDefaultExploreSessions),
                "explore_sessions"));
  }

  config.desktop_user = first_of(std::move(options.desktop_user), std::move(file.desktop_user));
  // Done after the merge, so a blank option hides the file's user and then vanishes: it switches
  // the desktop user off for this run.
  if (config.desktop_user && is_blank(*config.desktop_user)) config.desktop_user.reset();

  // An option without any name, such as "" or ",", gives an empty list and still replaces the
  // file's.
  config.desktop_apps =
      options.desktop_apps ? split_names(*options.desktop_apps) : std::move(file.desktop_apps);

  config.chromium_args = std::move(file.chromium_args);
  if (const auto argument = runner::browser::args_set_proxy(config.chromium_args)) {
    return make_error(
        "chromium_args sets a proxy ({}): runs go through the runner's guard proxy; set the upstream proxy "
        "with "
        "proxy (and no_proxy)",
        *argument);
  }
  if (const auto argument = runner::browser::args_open_devtools(config.chromium_args)) {
    return make_error(
        "chromium_args opens DevTools ({}): the runner speaks to the browser over its pipes only, so that no "
        "other "
        "process can drive it",
        *argument);
  }

  // Stays optional up to the proxy lookup, so that an empty list remains distinct from no setting.
  std::optional<std::vector<std::string>> no_proxy =
      options.no_proxy ? std::optional(split_names(*options.no_proxy)) : std::move(file.no_proxy);
  const auto proxy = first_of(std::move(options.proxy), std::move(file.proxy));
  TAV_TRY(config.upstream_proxy, upstream_proxy_from_env(proxy, no_proxy, context.environment));

  config.desktop_app_profiles = std::move(file.desktop_app_profiles);
  for (const auto& [name, profile] : config.desktop_app_profiles) {
    if (is_blank(profile.app)) return make_error("desktop_app_profiles.{}: app must not be empty", name);
  }

  // A profile alone is enough: the check fails only when both the list and the profile table are
  // empty. A blank user is already none here and passes.
  if (config.desktop_user && config.desktop_apps.empty() && config.desktop_app_profiles.empty()) {
    return Error(
        "desktop_user is set but desktop_apps lists no app (names from `tavolin-agent desktop apps`, or "
        "\"*\")");
  }

  config.explore_desktop = options.explore_desktop || file.explore_desktop.value_or(false);
  // Tests the merged values, so the three settings may come from different sources, for example
  // explore from the file and the user from an option.
  if (config.explore_desktop && (!explore || !config.desktop_user)) {
    return Error(
        "explore_desktop needs explore = true and desktop_user: it explores the apps of the desktop that "
        "runs "
        "desktop tests");
  }

  config.desktop_auto_reconnect = file.desktop_auto_reconnect.value_or(false);
  config.allow_admin_desktop_user = file.allow_admin_desktop_user.value_or(false);
  config.live_view = file.live_view.value_or(true);
  config.desktop_spare = std::move(file.desktop_spare);

  // Covers all three sources of the token at once, which is why it has to follow the reading of
  // the token file.
  if (config.enrollment_token && config.enrollment_token->empty()) config.enrollment_token.reset();

  config.state_dir =
      path_of(std::move(options.state_dir), std::move(file.state_dir)).value_or(context.data_dir);
  config.chromium = path_of(std::move(options.chromium), std::move(file.chromium));
  config.client_cert = path_of(std::move(options.client_cert), std::move(file.client_cert));
  config.client_key = path_of(std::move(options.client_key), std::move(file.client_key));
  config.ca_cert = path_of(std::move(options.ca_cert), std::move(file.ca_cert));
  config.no_sandbox = options.no_sandbox || file.no_sandbox.value_or(false);
  return config;
}

Result<EffectiveConfig> load_run_config(RunArgs options, const ConfigContext& context) {
  FileConfig file;
  if (options.config) {
    TAV_TRY(file, load_file_config(*options.config));
  } else {
    // Any failure to reach the default file (none there, no access) means running without one.
    std::error_code unreachable;
    // Only absence is forgiven: a default file that exists but cannot be read or parsed still
    // fails the start.
    if (std::filesystem::exists(context.default_config_path, unreachable)) {
      TAV_TRY(file, load_file_config(context.default_config_path));
    }
  }
  return merge_config(std::move(file), std::move(options), context);
}

Result<EffectiveConfig> load_config(const std::optional<std::filesystem::path>& path,
                                    const ConfigContext& context) {
  TAV_TRY(FileConfig file, load_file_config(path.value_or(context.default_config_path)));
  // With empty options, settings come from the file and the defaults alone; of the environment,
  // only the proxy variables in `context` still have an effect.
  return merge_config(std::move(file), RunArgs{}, context);
}

}  // namespace tav::agent::config
