#include "runner/page/page_state.h"

#include <algorithm>
#include <iterator>

#include "base/json/value.h"

namespace tav::runner::page {

bool PageState::set_ids(PageIds ids) {
  if (ids_) return false;
  ids_ = std::move(ids);
  return true;
}

std::optional<PageIds> PageState::ids() const { return ids_; }

namespace {

// How many of the main frame's documents a page keeps. A navigation looks at its own document
// whenever one commits or loads, so its document is among the last few when it looks.
constexpr std::size_t kDocumentsKept = 64;

// The latest of `documents` committed by `loader`; `documents.end()` when none was.
template <typename Documents>
auto find_document(Documents& documents, std::string_view loader) {
  const auto found = std::find_if(documents.rbegin(), documents.rend(),
                                  [&](const auto& record) { return record.loader == loader; });
  return found == documents.rend() ? documents.end() : std::prev(found.base());
}

}  // namespace

void PageState::note_document(std::string_view loader) {
  loading.store(true);
  if (!loader.empty() && !documents_.empty() && documents_.back().loader == loader) return;
  documents_.push_back({std::string(loader), false});
  if (documents_.size() > kDocumentsKept) documents_.pop_front();
  document_watch_.wake();
}

void PageState::note_load(std::optional<std::string_view> loader) {
  auto document = documents_.end();
  if (loader && !loader->empty()) {
    document = find_document(documents_, *loader);
  } else if (!documents_.empty()) {
    document = std::prev(documents_.end());
  }
  if (document == documents_.end()) {
    // The document the page held when it was attached, whose commit came before the session saw
    // anything; or one gone past the bound, whose late report says nothing of the current one.
    if (!documents_.empty()) return;
    documents_.push_back({std::string(loader.value_or(std::string_view())), false});
    document = documents_.begin();
  }
  if (std::next(document) == documents_.end()) loading.store(false);
  if (document->loaded) return;
  document->loaded = true;
  loads_.fetch_add(1);
  document_watch_.wake();
}

PageState::DocumentFate PageState::document_fate(std::string_view loader) const {
  const auto document = find_document(documents_, loader);
  if (loader.empty() || document == documents_.end()) return DocumentFate::Pending;
  if (document->loaded) return DocumentFate::Loaded;
  return std::next(document) == documents_.end() ? DocumentFate::Pending : DocumentFate::Replaced;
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
                                          std::shared_ptr<capture::Capture> capture) {
  return std::make_shared<PageState>(index, opener, std::move(capture));
}

}  // namespace tav::runner::page
