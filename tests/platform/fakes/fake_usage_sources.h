// Scripted stand-ins for the Windows facilities of usage sampling, for tests: the resource usage
// database folder and its copy tool, the registry's uninstall entries, the desktop a usage worker
// samples, and the list of signed-in sessions. Each is thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop_probe.h"
#include "platform/session_list.h"
#include "platform/srum_files.h"
#include "platform/uninstall_registry.h"

namespace tav::platform {

class FakeSrumFiles final : public SrumFiles {
 public:
  // What the listing gives, or its failure text.
  void set_entries(std::vector<SrumFolderEntry> entries);
  void fail_listing(std::string text);
  // Answers each run of the tool (the default: exit code 0, no output).
  void on_run(std::function<Result<ToolRun>(const std::vector<std::string>&)> answer);
  // The argument lists of the runs so far.
  std::vector<std::vector<std::string>> runs() const;

  Result<std::vector<SrumFolderEntry>> list_folder() override;
  Result<ToolRun> run_esentutl(const std::vector<std::string>& args) override;

 private:
  mutable std::mutex mutex_;
  std::vector<SrumFolderEntry> entries_;
  std::optional<std::string> listing_failure_;
  std::function<Result<ToolRun>(const std::vector<std::string>&)> answer_;
  std::vector<std::vector<std::string>> runs_;
};

struct FakeUninstallEntry {
  std::string key;
  std::map<std::string, std::string> texts;
  std::map<std::string, std::uint32_t> numbers;
};

class FakeUninstallRegistry final : public UninstallRegistry {
 public:
  // The entries of a view; a view never given does not open.
  void set_view(RegistryView view, std::vector<FakeUninstallEntry> entries);
  // Keys opened and not closed.
  int open_keys() const;

  std::optional<UninstallKey> open(RegistryView view) override;
  std::optional<std::string> subkey(UninstallKey key, std::uint32_t index) override;
  std::string text(UninstallKey key, const std::string& subkey, const std::string& value) override;
  std::optional<std::uint32_t> number(UninstallKey key, const std::string& subkey,
                                      const std::string& value) override;
  void close(UninstallKey key) override;

 private:
  const FakeUninstallEntry* find(UninstallKey key, const std::string& subkey) const;

  mutable std::mutex mutex_;
  std::map<RegistryView, std::vector<FakeUninstallEntry>> views_;
  std::map<std::uint64_t, RegistryView> open_;
  std::uint64_t next_key_ = 1;
};

// One browser window's address box as the fake desktop shows it.
struct FakeAddressBox {
  bool exists = true;
  bool focused = false;
  std::optional<std::string> value;  // none: reading the value fails
  int generation = 0;                // elements found in an earlier generation are stale
};

class FakeDesktopProbe final : public DesktopProbe {
 public:
  struct Calls {
    int image_queries = 0;
    int box_searches = 0;
    int focus_reads = 0;
    int value_reads = 0;
  };

  void set_input_ticks(std::optional<InputTicks> ticks);
  void set_foreground(std::optional<std::uint64_t> window);
  void set_window_process(std::uint64_t window, std::uint32_t pid);
  void set_process_image(std::uint32_t pid, std::optional<std::string> image);
  void set_foreign_child(std::uint64_t window, std::optional<std::uint32_t> pid);
  void set_address_box(std::uint64_t window, FakeAddressBox box);
  // Makes every element found so far for `window` stale.
  void invalidate_box(std::uint64_t window);
  Calls calls() const;

  std::optional<InputTicks> input_ticks() override;
  std::optional<std::uint64_t> foreground_window() override;
  std::uint32_t window_process(std::uint64_t window) override;
  std::optional<std::string> process_image(std::uint32_t pid) override;
  std::optional<std::uint32_t> first_foreign_child_process(std::uint64_t window,
                                                           std::uint32_t owner) override;
  std::shared_ptr<AutomationElement> find_address_box(std::uint64_t window) override;
  std::optional<bool> has_keyboard_focus(const AutomationElement& element) override;
  std::optional<std::string> value(const AutomationElement& element) override;

 private:
  // The box an element still stands for; none when it is stale.
  const FakeAddressBox* live_box(const AutomationElement& element) const;

  mutable std::mutex mutex_;
  std::optional<InputTicks> ticks_;
  std::optional<std::uint64_t> foreground_;
  std::map<std::uint64_t, std::uint32_t> window_processes_;
  std::map<std::uint32_t, std::optional<std::string>> images_;
  std::map<std::uint64_t, std::uint32_t> foreign_children_;
  std::map<std::uint64_t, FakeAddressBox> boxes_;
  Calls calls_;
};

class FakeSessionList final : public SessionList {
 public:
  void set_sessions(std::vector<SignedInSession> sessions);
  std::vector<SignedInSession> list_sessions() override;

 private:
  mutable std::mutex mutex_;
  std::vector<SignedInSession> sessions_;
};

}  // namespace tav::platform
