// A page's frames, and the calls that run the runner's page functions inside them.
//
// The frame tree: one immutable snapshot per page (`FrameTree`) of the main frame, its same-process
// child frames and the out-of-process frames that live in child targets with DevTools sessions of
// their own. Each child frame is described by its owner element in the parent document (the
// `iframe` or `frame` element: its `title`, its `name`, its place among its siblings), and the whole
// is flattened depth-first, so that a frame and its descendants are always one contiguous run of
// records (`frame_subtree`). The snapshot is cached on the page until the page's frame generation
// moves (the page event loop raises it at every frame change).
//
// Page-side calls: every frame gets one isolated world named "tavolin", made on first use and
// remembered in the page state until the frame navigates or detaches; expressions are evaluated in
// it, and page functions are called on remote objects with their values returned by value.
// Failures are `FrameError`s, which keep a frame or document that went away apart from every other
// failure, so that callers can retry or skip the frame.
//
// Bounds: reading a tree never fails and has no time limit of its own (each command waits for its
// answer or the end of the connection); callers bound it where they must. A page can list any
// number of frames, but selectors search at most `kMaxSearchableFrames` of them.
//
// Threads: the page state's lock and the cache's lock are held only to copy, compare or update,
// never across a DevTools command. Coroutines take the page by reference: it must outlive the wait,
// like every argument passed by reference.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/json/value.h"
#include "runner/api/script_selector.h"
#include "runner/api/step_error.h"
#include "runner/cdp/message.h"
#include "runner/page/page.h"

namespace tav::runner::page {

// The frames that selectors search on one page: the first ones in depth-first order. A bound on the
// work that a page that builds many frames can make every element lookup do.
inline constexpr std::size_t kMaxSearchableFrames = 32;

// The name of the runner's isolated world in every frame.
inline constexpr std::string_view kWorldName = "tavolin";

// One frame of a snapshot.
struct FrameRecord {
  std::string id;
  // The session whose target holds the frame's document: the page's own, or a child target's.
  std::string session;
  std::optional<std::string> parent;
  std::size_t depth = 0;  // 0 for the main frame
  // The owner element in the parent's document (its backend node id).
  std::optional<std::int64_t> owner_node;
  std::string title;  // the owner's attributes, trimmed; empty when not described
  std::string name;
  std::string url;  // without query and fragment; for a blocked frame, the refused URL
  // How messages name the frame: title, else name, else url; empty for the main frame.
  std::string label;
  // The host whose document request the host guard refused (the URL text when it has no host).
  std::optional<std::string> blocked_host;
  // The frame has no parent in the snapshot, or lives in another session than its parent.
  bool session_root = true;

  friend bool operator==(const FrameRecord&, const FrameRecord&) = default;
};

// A run of consecutive records of a snapshot's list.
using FrameRange = std::span<const FrameRecord>;

// The snapshot of one page's frames; never changes once built.
struct FrameTree {
  // Every frame reachable from the main frame, depth-first, children in document order of their
  // owners. Never empty; the first record is the main frame.
  std::vector<FrameRecord> frames;
  // The first `kMaxSearchableFrames` records of `frames` that are not blocked, in the same order.
  std::vector<FrameRecord> live_frames;
  // The page's frame generation read just before the snapshot was read.
  std::uint64_t generation = 0;
};

// The snapshot of the page's frames: the cached one while the page's frame generation has not moved
// and `force` is false, else a fresh one (which replaces the cache). Never fails.
boost::asio::awaitable<std::shared_ptr<const FrameTree>> cached_frame_tree(const Page& page, bool force);

// Reads a fresh snapshot stamped with `generation` (see the file comment); `cached_frame_tree` is the
// entry for everyone else.
boost::asio::awaitable<FrameTree> load_frame_tree(const Page& page, std::uint64_t generation);

// One frame of a `Page.getFrameTree` answer, read from the browser's description of it.
struct FrameNode {
  std::string session;
  std::string url;
  std::optional<std::string> parent;
  std::vector<std::string> children;  // frame ids, without repeats
};

// Reads the `frameTree` node `node` of an answer on `session` into `frames_by_id` and gives the
// node's frame id; nothing when the node names no frame. A frame already in the map keeps its entry
// and its children are not read again, so the session that reported a frame first keeps it.
std::optional<std::string> parse_frame_tree(const json::Value& node, const std::string& session,
                                            std::map<std::string, FrameNode, std::less<>>& frames_by_id);

// The text before the first "?" or "#".
std::string_view url_without_query(std::string_view url);

// Whether a script's frame name picks `record`: the name, trimmed and lower-cased, is contained in
// the record's lower-cased title, name or url. The main frame is never picked.
bool frame_matches(const FrameRecord& record, std::string_view name);

// The record at `at` of `range` and its descendants: it and the records after it that are deeper.
FrameRange frame_subtree(FrameRange range, std::size_t at);

// The failure of a page-side call.
class FrameError {
 public:
  enum class Kind : std::uint8_t {
    // The frame or its world went away without a DevTools failure saying so: no world could be
    // made, or every attempt met a gone failure.
    Vanished,
    // A DevTools command failed because its frame, context, node, session or target went away.
    CommandGone,
    // Any other failure: a "browser: " or "page script: " error.
    Failed,
  };

  static FrameError vanished() { return FrameError(Kind::Vanished, std::nullopt, std::nullopt); }
  static FrameError command_gone(cdp::CdpError error) {
    return FrameError(Kind::CommandGone, std::move(error), std::nullopt);
  }
  static FrameError failed(api::StepError error) {
    return FrameError(Kind::Failed, std::nullopt, std::move(error));
  }

  Kind kind() const { return kind_; }
  // The frame went away (`Vanished` or `CommandGone`): callers skip the frame or retry.
  bool is_gone() const { return kind_ != Kind::Failed; }
  // The DevTools failure of `CommandGone`.
  const std::optional<cdp::CdpError>& command_error() const { return command_error_; }
  // The error of `Failed`.
  const std::optional<api::StepError>& step_error() const { return step_error_; }

  friend bool operator==(const FrameError&, const FrameError&) = default;

 private:
  FrameError(Kind kind, std::optional<cdp::CdpError> command_error, std::optional<api::StepError> step_error)
      : kind_(kind), command_error_(std::move(command_error)), step_error_(std::move(step_error)) {}

  Kind kind_;
  std::optional<cdp::CdpError> command_error_;
  std::optional<api::StepError> step_error_;
};

template <typename T>
using FrameResult = Result<T, FrameError>;

// Whether a DevTools failure says that a frame, context, node, session or target went away (a closed
// connection never does).
bool is_gone_error(const cdp::CdpError& error);

// `CommandGone` for a gone failure, else `Failed` with "browser: " and the failure's text.
FrameError frames_error(const cdp::CdpError& error);

// The step error of a page-side failure: "browser: the frame went away" when it vanished or a
// command found it gone, the carried error otherwise.
api::StepError frame_gone_error(const FrameError& error);

// The first line of the exception that a page function or expression threw, from a DevTools
// `exceptionDetails` object: its description, else its text, else "exception"; masked with the
// page's secrets before the cut at its first line, as a text cut there when more followed.
std::string exception_text(const json::Value& details, const Page& page);

// The frame's isolated world on `session_id`: the remembered one, or a new one (which replaces any
// entry made through another session).
boost::asio::awaitable<FrameResult<std::int64_t>> isolated_world(const Page& page, std::string frame_id,
                                                                 std::string session_id);

// Drops the frame's world, so that its next use makes a new one.
void forget_world(const Page& page, std::string_view frame_id);

// Evaluates `expression` in the frame's isolated world and gives the whole `Runtime.evaluate` answer
// (the caller reads `exceptionDetails` and `result`). A world that turns out to be gone is replaced
// once; a second gone failure is `Vanished`.
boost::asio::awaitable<FrameResult<json::Value>> evaluate_in_frame(const Page& page, const FrameRecord& frame,
                                                                   std::string expression,
                                                                   bool return_by_value);

// Calls the page function `function` with `object_id` as `this` and `arguments` (a JSON array of call
// arguments: objects with a "value" or an "objectId"), awaits a returned promise and gives the value
// (null for `undefined`). A thrown exception is `Failed` with "page script: " and its text; nothing is
// retried.
boost::asio::awaitable<FrameResult<json::Value>> call_function_on(const Page& page, std::string session_id,
                                                                  std::string object_id,
                                                                  std::string_view function,
                                                                  json::Value arguments);

// One page function of `call_functions_on`: its text and its call arguments (as for
// `call_function_on`).
struct PageFunctionCall {
  std::string_view function;
  json::Value arguments;
};

// `call_function_on` for each of `calls` on the same object, all sent before any answer is awaited:
// the page runs them one after another in list order, as if each had waited for the one before, in
// one round trip. The outcomes come in list order; each is read as `call_function_on` reads its own.
boost::asio::awaitable<std::vector<FrameResult<json::Value>>> call_functions_on(
    const Page& page, std::string session_id, std::string object_id, std::vector<PageFunctionCall> calls);

// Whether the element (or text node) is visible (`page_functions::kElementVisible`); no value when a
// root is given and the element is the root itself or lies outside it.
boost::asio::awaitable<FrameResult<std::optional<bool>>> check_element_visible(
    const Page& page, const FrameRecord& frame, std::string object_id,
    std::optional<std::string> root_object_id);

}  // namespace tav::runner::page
