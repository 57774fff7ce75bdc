#include "runner/page/navigation_log.h"

#include <algorithm>
#include <iterator>

namespace tav::runner::page {
namespace {

// How many documents and navigation starts the log keeps. A navigation looks at its course at every
// report, so what it needs is among the last few when it looks.
constexpr std::size_t kDocumentsKept = 64;
constexpr std::size_t kStartsKept = 64;

// What a message says of a document whose address the browser never named.
constexpr std::string_view kUnknownAddress = "an address the browser did not report";

// The latest of `records` with `loader`; `records.end()` when there is none.
template <typename Records>
auto find_latest(Records& records, std::string_view loader) {
  const auto found = std::find_if(records.rbegin(), records.rend(),
                                  [&](const auto& record) { return record.loader == loader; });
  return found == records.rend() ? records.end() : std::prev(found.base());
}

template <typename Records>
void keep_last(Records& records, std::size_t kept) {
  while (records.size() > kept) records.pop_front();
}

}  // namespace

void NavigationLog::started(std::string_view loader, std::string_view url, bool same_document) {
  ++reports_;
  starts_.push_back({std::string(loader), std::string(url), reports_, same_document});
  keep_last(starts_, kStartsKept);
  // The browser took up what the page asked for.
  last_request_settled_at_ = reports_;
  watch_.wake();
}

void NavigationLog::requested() {
  last_request_at_ = ++reports_;
  watch_.wake();
}

void NavigationLog::request_cleared() {
  last_request_settled_at_ = ++reports_;
  watch_.wake();
}

bool NavigationLog::committed(std::string_view loader) {
  if (!loader.empty() && !documents_.empty() && documents_.back().loader == loader) return false;
  documents_.push_back({std::string(loader), std::string(), ++reports_, false});
  keep_last(documents_, kDocumentsKept);
  watch_.wake();
  return true;
}

void NavigationLog::addressed(std::string_view loader, std::string_view url) {
  const auto document = find_latest(documents_, loader);
  if (document != documents_.end()) document->url = std::string(url);
}

NavigationLog::LoadNote NavigationLog::loaded(std::optional<std::string_view> loader) {
  auto document = documents_.end();
  if (loader && !loader->empty()) {
    document = find_latest(documents_, *loader);
  } else if (!documents_.empty()) {
    document = std::prev(documents_.end());
  }
  if (document == documents_.end()) {
    // The document the page held when it was attached, whose commit came before the session saw
    // anything; or one gone past the bound, whose late report says nothing of the current one.
    if (!documents_.empty()) return {};
    documents_.push_back(
        {std::string(loader.value_or(std::string_view())), std::string(), ++reports_, false});
    document = documents_.begin();
  }
  LoadNote note{.first = !document->loaded, .current = std::next(document) == documents_.end()};
  document->loaded = true;
  if (note.first) watch_.wake();
  return note;
}

void NavigationLog::stopped() {
  last_stop_at_ = ++reports_;
  watch_.wake();
}

const NavigationLog::Start* NavigationLog::find_start(std::string_view loader) const {
  const auto start = find_latest(starts_, loader);
  return start == starts_.end() ? nullptr : &*start;
}

std::string NavigationLog::address_of(const Document& document) const {
  if (!document.url.empty()) return document.url;
  if (const auto* start = find_start(document.loader); start != nullptr && !start->url.empty())
    return start->url;
  return std::string(kUnknownAddress);
}

std::string NavigationLog::current_address() const {
  if (documents_.empty()) return std::string(kUnknownAddress);
  return address_of(documents_.back());
}

bool NavigationLog::busy_after(const Course& course) const {
  // A navigation that the chain's last document asked for, neither committed nor ended since.
  const bool under_way = std::any_of(starts_.begin(), starts_.end(), [&](const Start& start) {
    return start.at > course.last_committed_at && !start.same_document &&
           start.loader != course.last_loader && start.at > last_stop_at_;
  });
  if (under_way) return true;
  // Asked for by the page, and not yet handed to the browser.
  return last_request_at_ > course.last_committed_at && last_request_at_ > last_request_settled_at_;
}

NavigationLog::Fare NavigationLog::follow(Course& course) const {
  if (!course.committed_at) {
    const auto own = std::find_if(documents_.begin(), documents_.end(),
                                  [&](const Document& document) { return document.loader == course.loader; });
    if (own == documents_.end()) {
      // The frame stopped loading after the navigation started, and its document never came: the
      // browser dropped it for another navigation's.
      const auto* start = find_start(course.loader);
      const std::uint64_t since = start != nullptr ? start->at : course.answered_at;
      if (last_stop_at_ > since) return {Outcome::Interrupted, current_address()};
      return {};
    }
    course.committed_at = own->committed_at;
    course.last_loader = own->loader;
    course.last_committed_at = own->committed_at;
  }
  for (const auto& document : documents_) {
    if (document.committed_at <= course.last_committed_at) continue;
    // Whether the page that the navigation brought asked for this document: its navigation started
    // after the navigation's own document committed. A document whose start was never reported is
    // taken for the page's own (a browser that does not report starts).
    const auto* start = find_start(document.loader);
    const bool asked_by_its_page =
        document.loader == course.loader || start == nullptr || start->at > *course.committed_at;
    if (!asked_by_its_page) return {Outcome::Interrupted, address_of(document)};
    course.last_loader = document.loader;
    course.last_committed_at = document.committed_at;
  }
  if (busy_after(course) || last_stop_at_ < course.last_committed_at) return {};
  const auto last = std::find_if(documents_.begin(), documents_.end(), [&](const Document& document) {
    return document.committed_at == course.last_committed_at;
  });
  if (last != documents_.end() && last->loaded) return {Outcome::Complete, {}};
  // The last document asked for another that the browser then dropped (an answer with no content, a
  // download), and the frame stopped loading without loading it: nothing more is coming.
  const bool asked_in_vain = std::any_of(starts_.begin(), starts_.end(), [&](const Start& start) {
    return start.at > course.last_committed_at && !start.same_document;
  });
  if (asked_in_vain) return {Outcome::Complete, {}};
  return {};
}

}  // namespace tav::runner::page
