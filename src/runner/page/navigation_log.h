// The main frame's navigations as the browser reports them, and how a navigation that the runner
// started fares among them.
//
// A navigation is the document that its command's answer names by its loader. Once that document
// has committed, the documents that its page then asks for before it has loaded (a script that sets
// the location, a refresh due at once, a form sent on load) continue the same navigation: it
// completes when the last document of that chain has loaded and the frame has stopped loading with
// no further navigation asked for or under way. A document whose navigation started before the
// navigation's own document committed belongs to the page that was there before (its script asked
// for it just before the command): its commit interrupts the navigation. So does the frame stopping
// while the navigation's own document has not committed: the browser dropped it for another.
//
// Each report takes the next number in arrival order: the browser reports a navigation's start
// before its commit, and a document's commit before its load. The log keeps the last 64 documents and
// the last 64 starts; a navigation follows its chain at every report, so what it needs is among them.
//
// Threads: the page's state, on the run's strand (see page_state.h).
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "runner/page/wake_all.h"

namespace tav::runner::page {

class NavigationLog {
 public:
  // The reports. Each one that can change a navigation's fare wakes the subscribers.
  //
  // A navigation of the main frame started: `loader` names the document it is to commit.
  void started(std::string_view loader, std::string_view url, bool same_document);
  // The page asked for a navigation of the main frame that the browser has not started yet.
  void requested();
  // The page's asked-for navigation was handed to the browser or dropped.
  void request_cleared();
  // A new document committed, the one of `loader` (empty when the browser named none); false for a
  // second report of the current document (the page called `document.open()`), which commits nothing.
  bool committed(std::string_view loader);
  // The address of the document of `loader`, as the browser reports it after the commit.
  void addressed(std::string_view loader, std::string_view url);
  // What a load report did: the document of `loader` (the current one when none is named) loaded.
  struct LoadNote {
    // Its load was not counted before (each document's load is reported twice).
    bool first = false;
    // It is the current document.
    bool current = false;
  };
  // A report of a document no longer kept, or of none while others are, changes nothing. The first
  // report of all enters the document the page held when it was attached.
  LoadNote loaded(std::optional<std::string_view> loader);
  // The frame stopped loading.
  void stopped();

  // The number of the last report.
  std::uint64_t mark() const { return reports_; }
  WakeAll::Subscription subscribe() { return watch_.subscribe(); }

  // One navigation as it is followed: set `loader` and `answered_at` (the mark when the command's
  // answer came); `follow` keeps the rest.
  struct Course {
    std::string loader;
    std::uint64_t answered_at = 0;
    // The commit of the navigation's own document, once seen.
    std::optional<std::uint64_t> committed_at;
    // The last document of the chain and its commit.
    std::string last_loader;
    std::uint64_t last_committed_at = 0;
  };
  enum class Outcome {
    Pending,
    // The chain's last document has loaded (or asked for one that the browser dropped) and the
    // frame has stopped loading.
    Complete,
    // Another navigation's document took the frame: `other_url` is its address.
    Interrupted,
  };
  struct Fare {
    Outcome outcome = Outcome::Pending;
    std::string other_url;

    friend bool operator==(const Fare&, const Fare&) = default;
  };
  // How `course` fares after the reports so far; moves it along its chain.
  Fare follow(Course& course) const;

 private:
  struct Document {
    std::string loader;
    std::string url;
    std::uint64_t committed_at = 0;
    bool loaded = false;
  };
  struct Start {
    std::string loader;
    std::string url;
    std::uint64_t at = 0;
    bool same_document = false;
  };

  const Start* find_start(std::string_view loader) const;
  // The document's address: as reported after its commit, else as its navigation started.
  std::string address_of(const Document& document) const;
  // The current document's address.
  std::string current_address() const;
  // What keeps a navigation whose chain ends with the document committed at `last_committed_at`.
  bool busy_after(const Course& course) const;

  std::uint64_t reports_ = 0;
  // In the order they committed, the current document last.
  std::deque<Document> documents_;
  std::deque<Start> starts_;
  std::uint64_t last_request_at_ = 0;
  // The last start or clearing, which settles every request before it.
  std::uint64_t last_request_settled_at_ = 0;
  std::uint64_t last_stop_at_ = 0;
  WakeAll watch_;
};

}  // namespace tav::runner::page
