/*
 * Turns the browser's document reports into the `loading` flag and the load count, with the
 * navigation log telling which document a report belongs to, and passes drag data to the current
 * listener.
 */
#include "runner/page/page_state.h"

#include "base/json/value.h"

namespace tav::runner::page {

bool PageState::set_ids(PageIds ids) {
  if (ids_) return false;
  ids_ = std::move(ids);
  return true;
}

std::optional<PageIds> PageState::ids() const { return ids_; }

void PageState::note_document(std::string_view loader) {
  loading.store(true);
  (void)navigations_.committed(loader);
}

void PageState::note_load(std::optional<std::string_view> loader) {
  const auto note = navigations_.loaded(loader);
  // When document B has committed, a late load report of A leaves `loading` set, for B is still
  // under way. The second report of one load has `first` false and is not counted.
  if (note.current) loading.store(false);
  if (note.first) loads_.fetch_add(1);
}

void PageState::set_drag_listener(DragListener listener) { drag_listener_ = std::move(listener); }

void PageState::clear_drag_listener() { drag_listener_ = nullptr; }

bool PageState::send_drag_data(json::Value data) {
  // A copy: the listener may clear itself.
  const DragListener listener = drag_listener_;
  if (!listener) return false;
  listener(std::move(data));
  return true;
}

std::shared_ptr<PageState> new_page_state(std::uint64_t index, std::optional<std::uint64_t> opener,
                                          std::shared_ptr<capture::Capture> capture,
                                          api::SecretMask secrets) {
  return std::make_shared<PageState>(index, opener, std::move(capture), std::move(secrets));
}

}  // namespace tav::runner::page
