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
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "base/json/input.h"
#include "runner/api/evidence_text.h"
#include "runner/capture/capture_log.h"
#include "runner/page/navigation_log.h"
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
            std::shared_ptr<capture::Capture> capture, api::SecretMask secrets)
      : index_(index), opener_(opener), capture_(std::move(capture)), secrets_(std::move(secrets)) {}
  PageState(const PageState&) = delete;
  PageState& operator=(const PageState&) = delete;

  // The page's place in the run's page list: 0 for the first page, then in the order pages attach.
  std::uint64_t index() const { return index_; }
  // The page that opened this one; none for the first page and when the opener is not a page of
  // the run.
  std::optional<std::uint64_t> opener() const { return opener_; }
  // The run's capture, when the run keeps one.
  const std::shared_ptr<capture::Capture>& capture() const { return capture_; }
  // The run's secrets, for the texts that the page layer cuts before anything else sees them: a
  // secret that straddles a cut must be masked before it, or its head is left where no mask finds it.
  const api::SecretMask& secrets() const { return secrets_; }

  // The fields of the page into which the run typed or filled a text that holds a secret, by the
  // session that shows each and its backend DOM node id: what such a field holds is masked in what
  // the run keeps as a text that may be cut, for the page's own script may cut it whatever its
  // maxlength says.
  using SecretField = std::pair<std::string, std::int64_t>;
  void note_secret_field(SecretField field) { secret_fields_.insert(std::move(field)); }
  const std::set<SecretField>& secret_fields() const { return secret_fields_; }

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

  // The main frame committed a new document, the one of `loader` (its lifecycle reports "init"):
  // sets `loading`. A second "init" of the current document (the page called `document.open()`)
  // commits nothing new. Wakes the document subscribers.
  void note_document(std::string_view loader);
  // The main frame finished loading a document: the one of `loader` when the report names it (its
  // lifecycle "load"), the current one when it does not ("Page.loadEventFired"). Counts each
  // document's load once (both reports come for each), clears `loading` when it is the current
  // document and wakes the document subscribers (who subscribe before they look, so that nothing
  // slips between the two). A report of a document no longer kept changes nothing.
  void note_load(std::optional<std::string_view> loader = std::nullopt);
  std::uint64_t loads() const { return loads_.load(); }
  WakeAll::Subscription subscribe_documents() { return navigations_.subscribe(); }

  // The main frame's navigations: the event loop records the browser's reports, and a navigation
  // that the runner started follows its course there.
  NavigationLog& navigations() { return navigations_; }
  const NavigationLog& navigations() const { return navigations_; }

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
  const api::SecretMask secrets_;

  std::optional<PageIds> ids_;
  FrameBook frames_;
  std::set<SecretField> secret_fields_;

  NavigationLog navigations_;
  std::atomic<std::uint64_t> loads_{0};

  DragListener drag_listener_;  // empty: no drag under way
};

// A fresh state: no ids, empty frame bookkeeping at generation 0, every flag clear.
std::shared_ptr<PageState> new_page_state(std::uint64_t index, std::optional<std::uint64_t> opener,
                                          std::shared_ptr<capture::Capture> capture,
                                          api::SecretMask secrets = {});

}  // namespace tav::runner::page
