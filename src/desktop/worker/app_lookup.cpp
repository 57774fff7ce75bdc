#include "desktop/worker/app_lookup.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/text/unicode.h"
#include "desktop/protocol/names.h"
#include "desktop/worker/internal/ascii.h"

namespace tav::desktop::worker {
namespace {

using internal::same_ignoring_ascii_case;

std::string joined_target(const std::string& path, const std::vector<std::string>& args) {
  std::string target = path;
  for (const std::string& arg : args) target += " " + arg;
  return target;
}

}  // namespace

Result<ResolvedApp> resolve_installed_app(const std::vector<ResolvedApp>& installed, std::string_view name) {
  std::vector<protocol::App> apps;
  apps.reserve(installed.size());
  for (const ResolvedApp& app : installed) apps.push_back(app.app());
  TAV_TRY(const protocol::App found, protocol::find_app(apps, name));
  for (const ResolvedApp& app : installed) {
    if (app.name == found.name) return app;
  }
  return make_error("no app {} on this runner (tavolin-agent desktop apps lists them)",
                    text::trim_white_space(name));
}

Result<ResolvedApp> resolve_app_to_start(platform::AppSources& sources,
                                         const std::vector<ResolvedApp>& installed,
                                         std::string_view requested, const protocol::AppProfile* profile,
                                         const std::vector<std::string>& extra) {
  if (profile == nullptr) {
    TAV_TRY(ResolvedApp plan, resolve_installed_app(installed, requested));
    if (auto* exe = std::get_if<ExeLaunch>(&plan.launch); exe != nullptr && !extra.empty()) {
      exe->args = launch_args(exe->args, exe->path, nullptr, extra);
      plan.target = joined_target(exe->path, exe->args);
    }
    return plan;
  }
  const std::string_view app_text = text::trim_white_space(profile->app);
  if (app_text.empty()) return make_error("profile {} has an empty app target", requested);
  const std::string path = sources.expand_env(internal::trim_double_quotes(app_text));
  const auto profile_dir = [&]() -> std::optional<std::string> {
    if (!profile->working_dir) return std::nullopt;
    std::string expanded = sources.expand_env(*profile->working_dir);
    if (expanded.empty()) return std::nullopt;
    return expanded;
  };
  ResolvedApp plan;
  if (is_absolute_windows_path(path) && path_has_exe_extension(path) && sources.is_file(path)) {
    const std::string stem = path_file_stem(path).value_or(std::string(requested));
    std::string title = sources.file_description(path).value_or("");
    if (title.empty()) title = text::trim_white_space(requested).empty() ? stem : std::string(requested);
    std::vector<std::string> args = launch_args({}, path, profile, extra);
    plan = ResolvedApp{.name = protocol::app_slug(requested),
                       .title = std::move(title),
                       .aliases = {std::string(requested), protocol::app_slug(stem)},
                       .kind = "exe",
                       .target = joined_target(path, args),
                       .child_processes = profile->child_processes,
                       .launch = ExeLaunch{path, std::move(args), profile_dir()},
                       .sap_scripting = profile->sap_scripting};
  } else {
    TAV_TRY(plan, resolve_installed_app(installed, app_text));
    if (auto* exe = std::get_if<ExeLaunch>(&plan.launch)) {
      exe->args = launch_args(exe->args, exe->path, profile, extra);
      if (auto dir = profile_dir()) exe->working_dir = std::move(dir);
      plan.target = joined_target(exe->path, exe->args);
    }
    plan.child_processes = profile->child_processes;
    plan.sap_scripting = profile->sap_scripting;
  }
  const bool named = std::any_of(plan.aliases.begin(), plan.aliases.end(), [&](const std::string& alias) {
    return same_ignoring_ascii_case(alias, requested);
  });
  if (!text::trim_white_space(requested).empty() && !named) plan.aliases.emplace_back(requested);
  return plan;
}

}  // namespace tav::desktop::worker
