#include "platform/app_sources.h"

namespace tav::platform {
namespace {

// No Start Menu, registry or Apps folder here: the list of installed apps is empty.
class LinuxAppSources final : public AppSources {
 public:
  std::vector<std::string> start_menu_folders() override { return {}; }
  std::optional<std::vector<FolderEntry>> read_folder(const std::string& /*path*/) override {
    return std::nullopt;
  }
  std::optional<ShortcutTarget> read_shortcut(const std::string& /*path*/) override { return std::nullopt; }
  std::vector<AppPathsEntry> app_paths() override { return {}; }
  std::vector<AppsFolderItem> apps_folder_items() override { return {}; }
  std::string expand_env(std::string_view text) override { return std::string(text); }
  std::optional<std::string> file_description(const std::string& /*path*/) override { return std::nullopt; }
  bool is_file(const std::string& /*path*/) override { return false; }
  bool is_folder(const std::string& /*path*/) override { return false; }
  std::vector<std::string> split_arguments(std::string_view /*arguments*/) override { return {}; }
};

}  // namespace

AppSources& system_app_sources() {
  static LinuxAppSources sources;
  return sources;
}

}  // namespace tav::platform
