// This system's side of the Windows facilities of usage sampling: the resource usage database,
// the uninstall entries, the sampled desktop and the signed-in Windows sessions do not exist here,
// and each says so plainly instead of answering with zero usage.
#include <filesystem>
#include <system_error>

#include "platform/desktop_probe.h"
#include "platform/ese_api.h"
#include "platform/session_list.h"
#include "platform/srum_files.h"
#include "platform/uninstall_registry.h"

namespace tav::platform {
namespace {

constexpr std::string_view kNoSrum =
    "the resource usage database of Windows (SRUM) is not available on this system";

class UnavailableSrumFiles final : public SrumFiles {
 public:
  Result<std::vector<SrumFolderEntry>> list_folder() override { return Error(std::string(kNoSrum)); }
  Result<ToolRun> run_esentutl(const std::vector<std::string>& /*args*/) override {
    return Error("esentutl.exe is not available on this system");
  }
};

// Every call fails with JET_errNotInitialized or its like: nothing is ever opened.
class UnavailableEseApi final : public EseApi {
 public:
  JetErr create_instance(std::u16string_view, std::uint64_t&) override { return kUnavailable; }
  JetErr set_system_parameter(std::uint64_t, std::uint32_t, std::uint64_t, std::u16string_view) override {
    return kUnavailable;
  }
  JetErr init(std::uint64_t&) override { return kUnavailable; }
  JetErr begin_session(std::uint64_t, std::uint64_t&) override { return kUnavailable; }
  JetErr attach_database(std::uint64_t, std::u16string_view, std::uint32_t) override { return kUnavailable; }
  JetErr open_database(std::uint64_t, std::u16string_view, std::uint32_t, std::uint32_t&) override {
    return kUnavailable;
  }
  JetErr open_table(std::uint64_t, std::uint32_t, std::u16string_view, std::uint32_t,
                    std::uint64_t&) override {
    return kUnavailable;
  }
  JetErr column_list(std::uint64_t, std::uint64_t, JetColumnList&) override { return kUnavailable; }
  JetErr move(std::uint64_t, std::uint64_t, std::int32_t) override { return kUnavailable; }
  JetErr retrieve_column(std::uint64_t, std::uint64_t, std::uint32_t, std::span<std::uint8_t>,
                         std::uint32_t&) override {
    return kUnavailable;
  }
  JetErr close_table(std::uint64_t, std::uint64_t) override { return kUnavailable; }
  JetErr close_database(std::uint64_t, std::uint32_t, std::uint32_t) override { return kUnavailable; }
  JetErr end_session(std::uint64_t, std::uint32_t) override { return kUnavailable; }
  JetErr term(std::uint64_t) override { return kUnavailable; }

 private:
  // JET_errFeatureNotAvailable.
  static constexpr JetErr kUnavailable = -1001;
};

class NoUninstallRegistry final : public UninstallRegistry {
 public:
  std::optional<UninstallKey> open(RegistryView) override { return std::nullopt; }
  std::optional<std::string> subkey(UninstallKey, std::uint32_t) override { return std::nullopt; }
  std::string text(UninstallKey, const std::string&, const std::string&) override { return {}; }
  std::optional<std::uint32_t> number(UninstallKey, const std::string&, const std::string&) override {
    return std::nullopt;
  }
  void close(UninstallKey) override {}
};

class NoSessions final : public SessionList {
 public:
  std::vector<SignedInSession> list_sessions() override { return {}; }
};

}  // namespace

std::shared_ptr<SrumFiles> system_srum_files() { return std::make_shared<UnavailableSrumFiles>(); }

std::shared_ptr<EseApi> system_ese_api() { return std::make_shared<UnavailableEseApi>(); }

std::shared_ptr<UninstallRegistry> system_uninstall_registry() {
  return std::make_shared<NoUninstallRegistry>();
}

Result<std::unique_ptr<DesktopProbe>> open_desktop_probe() {
  return Error("usage sampling of a Windows session is not available on this system");
}

std::shared_ptr<SessionList> system_session_list() { return std::make_shared<NoSessions>(); }

std::string current_executable_path() {
  std::error_code error;
  const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : path.string();
}

}  // namespace tav::platform
