#include "runner/page/page_snapshot.h"

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/async/timeout.h"
#include "base/json/members.h"
#include "runner/page/ax_snapshot.h"
#include "runner/page/frames.h"
#include "runner/page/internal/concurrently.h"

namespace tav::runner::page {

namespace asio = boost::asio;

namespace {

json::Value node_list(const json::Value& answer) {
  const auto* nodes = json::find_member(answer, "nodes");
  return nodes != nullptr && nodes->is_array() ? *nodes : json::Value::array();
}

// The separate read of a frame that lives in a session of its own; none when it fails or is late.
asio::awaitable<std::optional<json::Value>> frame_nodes(const Page& page, FrameRecord frame) {
  json::Value params{{"frameId", frame.id}};
  auto read =
      cdp::send_command(page.connection, frame.session, "Accessibility.getFullAXTree", std::move(params));
  auto answer = co_await async::with_timeout(std::move(read), kFrameTreeReadBound);
  if (!answer || !answer.value()) co_return std::nullopt;
  co_return node_list(answer.value().value());
}

// The page's own tree stops at its frame elements, so every child frame's document is read on its
// own: one browser call each, so only for the frames selectors search (the first
// `kMaxSearchableFrames` that are not blocked). A page of hundreds of frames would otherwise cost
// hundreds of calls per snapshot, and the step's end takes one more.
std::set<std::string, std::less<>> separate_reads(const FrameTree& tree) {
  std::set<std::string, std::less<>> ids;
  for (const auto& frame : tree.live_frames) {
    if (frame.parent) ids.insert(frame.id);
  }
  return ids;
}

}  // namespace

asio::awaitable<api::StepResult<json::Value>> page_snapshot(const Page& page) {
  const auto tree = co_await cached_frame_tree(page, false);
  auto own = co_await page_call(page, "Accessibility.getFullAXTree", json::Value::object());
  if (!own) co_return std::move(own).error();
  const auto& frames = tree->frames;
  const auto separate = separate_reads(*tree);
  const auto read_separately = [&separate](const FrameRecord& frame) { return separate.contains(frame.id); };
  std::vector<asio::awaitable<std::optional<json::Value>>> reads;
  std::vector<std::size_t> read_frames;
  for (std::size_t at = 0; at < frames.size(); ++at) {
    if (!read_separately(frames[at])) continue;
    reads.push_back(frame_nodes(page, frames[at]));
    read_frames.push_back(at);
  }
  auto read = co_await internal::concurrently(std::move(reads));

  // The node lists: the page's own first, then every frame that answered, in frame order; each
  // frame's nodes live in the list of its nearest separately read ancestor (or the page's).
  std::vector<json::Value> lists{node_list(own.value())};
  std::vector<std::optional<std::size_t>> list_of_frame(frames.size());
  std::vector<std::optional<std::size_t>> own_list(frames.size());
  for (std::size_t at = 0; at < read_frames.size(); ++at) {
    if (!read[at] || !*read[at]) continue;
    own_list[read_frames[at]] = lists.size();
    lists.push_back(std::move(**read[at]));
  }
  std::map<std::string, std::size_t, std::less<>> position;
  for (std::size_t at = 0; at < frames.size(); ++at) {
    position[frames[at].id] = at;
    if (!frames[at].parent) {
      list_of_frame[at] = 0;
    } else if (read_separately(frames[at])) {
      list_of_frame[at] = own_list[at];
    } else if (const auto parent = position.find(*frames[at].parent); parent != position.end()) {
      list_of_frame[at] = list_of_frame[parent->second];
    }
  }
  FrameOwnerMap owners;
  for (std::size_t at = 0; at < frames.size(); ++at) {
    const auto& frame = frames[at];
    if (!frame.parent || !frame.owner_node) continue;
    const auto parent = position.find(*frame.parent);
    if (parent == position.end() || !list_of_frame[parent->second]) continue;
    FrameOwnerNote note;
    note.child = own_list[at];
    note.frame = frame.label;
    if (frame.blocked_host) note.blocked = *frame.blocked_host;
    owners[{*list_of_frame[parent->second], *frame.owner_node}] = std::move(note);
  }
  co_return page_ax_snapshot(lists, owners);
}

}  // namespace tav::runner::page
