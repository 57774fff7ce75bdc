#include "runner/page/page_state.h"

namespace tav::runner {

bool PageState::set_ids(PageIds ids) {
  std::lock_guard lock(ids_mutex_);
  if (ids_) return false;
  ids_ = std::move(ids);
  return true;
}

std::optional<PageIds> PageState::ids() const {
  std::lock_guard lock(ids_mutex_);
  return ids_;
}

std::shared_ptr<PageState> new_page_state(std::uint64_t index, std::optional<std::uint64_t> opener,
                                          std::shared_ptr<Capture> capture) {
  return std::make_shared<PageState>(index, opener, std::move(capture));
}

}  // namespace tav::runner
