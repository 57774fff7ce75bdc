#include "platform/fakes/fake_usage_sources.h"

namespace tav::platform {

void FakeSrumFiles::set_entries(std::vector<SrumFolderEntry> entries) {
  const std::lock_guard lock(mutex_);
  entries_ = std::move(entries);
  listing_failure_.reset();
}

void FakeSrumFiles::fail_listing(std::string text) {
  const std::lock_guard lock(mutex_);
  listing_failure_ = std::move(text);
}

void FakeSrumFiles::on_run(std::function<Result<ToolRun>(const std::vector<std::string>&)> answer) {
  const std::lock_guard lock(mutex_);
  answer_ = std::move(answer);
}

std::vector<std::vector<std::string>> FakeSrumFiles::runs() const {
  const std::lock_guard lock(mutex_);
  return runs_;
}

Result<std::vector<SrumFolderEntry>> FakeSrumFiles::list_folder() {
  const std::lock_guard lock(mutex_);
  if (listing_failure_) return Error(*listing_failure_);
  return entries_;
}

Result<ToolRun> FakeSrumFiles::run_esentutl(const std::vector<std::string>& args) {
  std::function<Result<ToolRun>(const std::vector<std::string>&)> answer;
  {
    const std::lock_guard lock(mutex_);
    runs_.push_back(args);
    answer = answer_;
  }
  if (!answer) return ToolRun{};
  return answer(args);
}

void FakeUninstallRegistry::set_view(RegistryView view, std::vector<FakeUninstallEntry> entries) {
  const std::lock_guard lock(mutex_);
  views_[view] = std::move(entries);
}

int FakeUninstallRegistry::open_keys() const {
  const std::lock_guard lock(mutex_);
  return static_cast<int>(open_.size());
}

std::optional<UninstallKey> FakeUninstallRegistry::open(RegistryView view) {
  const std::lock_guard lock(mutex_);
  if (!views_.contains(view)) return std::nullopt;
  const std::uint64_t handle = next_key_++;
  open_[handle] = view;
  return UninstallKey{handle};
}

std::optional<std::string> FakeUninstallRegistry::subkey(UninstallKey key, std::uint32_t index) {
  const std::lock_guard lock(mutex_);
  auto view = open_.find(key.handle);
  if (view == open_.end()) return std::nullopt;
  const auto& entries = views_[view->second];
  if (index >= entries.size()) return std::nullopt;
  return entries[index].key;
}

const FakeUninstallEntry* FakeUninstallRegistry::find(UninstallKey key, const std::string& subkey) const {
  auto view = open_.find(key.handle);
  if (view == open_.end()) return nullptr;
  for (const FakeUninstallEntry& entry : views_.at(view->second)) {
    if (entry.key == subkey) return &entry;
  }
  return nullptr;
}

std::string FakeUninstallRegistry::text(UninstallKey key, const std::string& subkey,
                                        const std::string& value) {
  const std::lock_guard lock(mutex_);
  const FakeUninstallEntry* entry = find(key, subkey);
  if (entry == nullptr) return {};
  auto found = entry->texts.find(value);
  return found == entry->texts.end() ? std::string() : found->second;
}

std::optional<std::uint32_t> FakeUninstallRegistry::number(UninstallKey key, const std::string& subkey,
                                                           const std::string& value) {
  const std::lock_guard lock(mutex_);
  const FakeUninstallEntry* entry = find(key, subkey);
  if (entry == nullptr) return std::nullopt;
  auto found = entry->numbers.find(value);
  if (found == entry->numbers.end()) return std::nullopt;
  return found->second;
}

void FakeUninstallRegistry::close(UninstallKey key) {
  const std::lock_guard lock(mutex_);
  open_.erase(key.handle);
}

namespace {

class FakeElement final : public AutomationElement {
 public:
  FakeElement(std::uint64_t window, int generation) : window(window), generation(generation) {}
  std::uint64_t window;
  int generation;
};

}  // namespace

void FakeDesktopProbe::set_input_ticks(std::optional<InputTicks> ticks) {
  const std::lock_guard lock(mutex_);
  ticks_ = ticks;
}

void FakeDesktopProbe::set_foreground(std::optional<std::uint64_t> window) {
  const std::lock_guard lock(mutex_);
  foreground_ = window;
}

void FakeDesktopProbe::set_window_process(std::uint64_t window, std::uint32_t pid) {
  const std::lock_guard lock(mutex_);
  window_processes_[window] = pid;
}

void FakeDesktopProbe::set_process_image(std::uint32_t pid, std::optional<std::string> image) {
  const std::lock_guard lock(mutex_);
  images_[pid] = std::move(image);
}

void FakeDesktopProbe::set_foreign_child(std::uint64_t window, std::optional<std::uint32_t> pid) {
  const std::lock_guard lock(mutex_);
  if (pid) {
    foreign_children_[window] = *pid;
  } else {
    foreign_children_.erase(window);
  }
}

void FakeDesktopProbe::set_address_box(std::uint64_t window, FakeAddressBox box) {
  const std::lock_guard lock(mutex_);
  auto found = boxes_.find(window);
  if (found != boxes_.end()) box.generation = found->second.generation;
  boxes_[window] = std::move(box);
}

void FakeDesktopProbe::invalidate_box(std::uint64_t window) {
  const std::lock_guard lock(mutex_);
  ++boxes_[window].generation;
}

FakeDesktopProbe::Calls FakeDesktopProbe::calls() const {
  const std::lock_guard lock(mutex_);
  return calls_;
}

std::optional<InputTicks> FakeDesktopProbe::input_ticks() {
  const std::lock_guard lock(mutex_);
  return ticks_;
}

std::optional<std::uint64_t> FakeDesktopProbe::foreground_window() {
  const std::lock_guard lock(mutex_);
  return foreground_;
}

std::uint32_t FakeDesktopProbe::window_process(std::uint64_t window) {
  const std::lock_guard lock(mutex_);
  auto found = window_processes_.find(window);
  return found == window_processes_.end() ? 0 : found->second;
}

std::optional<std::string> FakeDesktopProbe::process_image(std::uint32_t pid) {
  const std::lock_guard lock(mutex_);
  ++calls_.image_queries;
  auto found = images_.find(pid);
  return found == images_.end() ? std::nullopt : found->second;
}

std::optional<std::uint32_t> FakeDesktopProbe::first_foreign_child_process(std::uint64_t window,
                                                                           std::uint32_t owner) {
  const std::lock_guard lock(mutex_);
  auto found = foreign_children_.find(window);
  if (found == foreign_children_.end() || found->second == owner) return std::nullopt;
  return found->second;
}

std::shared_ptr<AutomationElement> FakeDesktopProbe::find_address_box(std::uint64_t window) {
  const std::lock_guard lock(mutex_);
  ++calls_.box_searches;
  auto found = boxes_.find(window);
  if (found == boxes_.end() || !found->second.exists) return nullptr;
  return std::make_shared<FakeElement>(window, found->second.generation);
}

const FakeAddressBox* FakeDesktopProbe::live_box(const AutomationElement& element) const {
  const auto* fake = dynamic_cast<const FakeElement*>(&element);
  if (fake == nullptr) return nullptr;
  auto found = boxes_.find(fake->window);
  if (found == boxes_.end() || !found->second.exists || found->second.generation != fake->generation)
    return nullptr;
  return &found->second;
}

std::optional<bool> FakeDesktopProbe::has_keyboard_focus(const AutomationElement& element) {
  const std::lock_guard lock(mutex_);
  ++calls_.focus_reads;
  const FakeAddressBox* box = live_box(element);
  if (box == nullptr) return std::nullopt;
  return box->focused;
}

std::optional<std::string> FakeDesktopProbe::value(const AutomationElement& element) {
  const std::lock_guard lock(mutex_);
  ++calls_.value_reads;
  const FakeAddressBox* box = live_box(element);
  if (box == nullptr) return std::nullopt;
  return box->value;
}

void FakeSessionList::set_sessions(std::vector<SignedInSession> sessions) {
  const std::lock_guard lock(mutex_);
  sessions_ = std::move(sessions);
}

std::vector<SignedInSession> FakeSessionList::list_sessions() {
  const std::lock_guard lock(mutex_);
  return sessions_;
}

}  // namespace tav::platform
