// The state that everything holding one page of a run shares: the page's handle, the run's page
// list, the page's event loop and the capture. The event loop writes most of it as the browser
// reports target, frame and lifecycle changes; the page operations read it.
//
// Threads: the state is the run's and is touched on the run's strand only (see
// runner/engine/run_control.h). The flags stay atomic because whether the page has gone (closed or
// crashed) is also asked from outside the run.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/json/input.h"
#include "runner/capture/capture_log.h"
#include "runner/page/wake_all.h"

namespace tav::runner::page {

// The page's target id and the id of the DevTools session attached to it.
struct PageIds {
  std::string target_id;
  std::string session_id;

  friend bool operator==(const PageIds&, const PageIds&) = default;
};

// A frame whose document the host guard refused.
struct BlockedFrame {
  std::string host;
  std::string url;
};

// The isolated world that the runner's page scripts use in one frame.
struct IsolatedWorld {
  std::string session_id;
  std::int64_t context_id = 0;
};

// What the page knows of its frames (`PageState::frames`).
struct FrameBook {
  // Frames that run as targets of their own ("iframe" targets): frame id → session id.
  std::map<std::string, std::string, std::less<>> child_targets;
  std::map<std::string, BlockedFrame, std::less<>> blocked_frames;
  std::map<std::string, IsolatedWorld, std::less<>> worlds;
  // Raised at every frame change; a frame tree read at an older generation is stale.
  std::uint64_t frame_generation = 0;
};

class PageState {
 public:
  PageState(std::uint64_t index, std::optional<std::uint64_t> opener,
            std::shared_ptr<capture::Capture> capture)
      : index_(index), opener_(opener), capture_(std::move(capture)) {}
  PageState(const PageState&) = delete;
  PageState& operator=(const PageState&) = delete;

  // The page's place in the run's page list: 0 for the first page, then in the order pages attach.
  std::uint64_t index() const { return index_; }
  // The page that opened this one; none for the first page and when the opener is not a page of
  // the run.
  std::optional<std::uint64_t> opener() const { return opener_; }
  // The run's capture, when the run keeps one.
  const std::shared_ptr<capture::Capture>& capture() const { return capture_; }

  // Set once, when the page's target is first attached; false (and nothing changes) afterwards.
  bool set_ids(PageIds ids);
  std::optional<PageIds> ids() const;

  // The frame bookkeeping.
  FrameBook* frames() { return &frames_; }

  // The main frame is loading: set when its lifecycle reports "init", cleared on "load".
  std::atomic<bool> loading{false};
  // The page's renderer crashed.
  std::atomic<bool> crashed{false};
  // The page's session is prepared (domains enabled, emulation applied).
  std::atomic<bool> ready{false};
  // The page was closed, by the script or because its target went away; never cleared.
  std::atomic<bool> closed{false};

  // The main frame committed a new document (its lifecycle reports "init"): sets `loading` and
  // numbers the document. The document the page holds when it is attached is number 1, whether or
  // not its "init" was seen.
  void note_document();
  std::uint64_t documents() const { return documents_.load(); }
  // The main frame finished loading: clears `loading`, counts the load and wakes the load
  // subscribers (who subscribe before they read `loads()`, so no load slips between the two).
  // A document counts once: its lifecycle "load" and its "Page.loadEventFired" both report it.
  void note_load();
  std::uint64_t loads() const { return loads_.load(); }
  // The number of the document whose load was counted last; 0 before any.
  // A navigation waits for a load of a document numbered after the one the page held when it sent
  // its command: a late report of an earlier document's load (the browser also replays the current
  // document's "load" when lifecycle events are switched on) must not end its wait before its own
  // document has even committed.
  std::uint64_t loaded_document() const { return loaded_document_.load(); }
  WakeAll::Subscription subscribe_loads() { return load_watch_.subscribe(); }

  // Where the data of the page's intercepted drags go while a drag is under way. With no listener
  // the data are dropped (and `send_drag_data` says so).
  using DragListener = std::function<void(json::Value)>;
  void set_drag_listener(DragListener listener);
  void clear_drag_listener();
  bool send_drag_data(json::Value data);

 private:
  const std::uint64_t index_;
  const std::optional<std::uint64_t> opener_;
  const std::shared_ptr<capture::Capture> capture_;

  std::optional<PageIds> ids_;
  FrameBook frames_;

  std::atomic<std::uint64_t> documents_{1};
  std::atomic<std::uint64_t> loaded_document_{0};
  std::atomic<std::uint64_t> loads_{0};
  WakeAll load_watch_;

  DragListener drag_listener_;  // empty: no drag under way
};

// A fresh state: no ids, empty frame bookkeeping at generation 0, every flag clear.
std::shared_ptr<PageState> new_page_state(std::uint64_t index, std::optional<std::uint64_t> opener,
                                          std::shared_ptr<capture::Capture> capture);

}  // namespace tav::runner::page
