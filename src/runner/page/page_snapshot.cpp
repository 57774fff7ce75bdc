#include "runner/page/page_snapshot.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/async/timeout.h"
#include "base/heap_trim.h"
#include "base/json/members.h"
#include "runner/page/ax_snapshot.h"
#include "runner/page/frames.h"
#include "runner/page/internal/concurrently.h"

namespace tav::runner::page {

namespace asio = boost::asio;

namespace {

// How many nodes one round of a reading opens side by side, and how many it opens in all before it
// gives way to the whole tree: a page whose nodes nearly all dissolve (layout-only containers) would
// otherwise be read a node at a time.
constexpr std::size_t kAxReadRound = 200;
constexpr std::size_t kAxReadOpenings = 4 * kAxSnapshotNodes;

using AxListReader = bool (*)(json::Input&, AxNodeList&);

// One command whose result is read in place into a node list (ax_snapshot.h): the browser's answer
// is never held as one value, and its text is given back as soon as it is read.
asio::awaitable<cdp::CdpResult<AxNodeList>> read_nodes(const Page& page, std::optional<std::string> session,
                                                       std::string method, json::Value params,
                                                       AxListReader reader) {
  auto nodes = std::make_shared<AxNodeList>();
  cdp::ResultReader read = [nodes, reader](json::Input& in) { return reader(in, *nodes); };
  auto answer = co_await cdp::send_command_reading(page.connection, std::move(session), std::move(method),
                                                   std::move(params), std::move(read));
  if (!answer) co_return std::move(answer).error();
  co_return std::move(*nodes);
}

json::Value frame_params(const std::optional<std::string>& frame_id) {
  json::Value params = json::Value::object();
  if (frame_id) params["frameId"] = *frame_id;
  return params;
}

// The nodes of a document that its snapshot keeps, read from its root down (`AxTreeReading`); none
// when a read fails or the reading opens too many nodes.
asio::awaitable<std::optional<AxNodeList>> read_kept_nodes(const Page& page,
                                                           const std::optional<std::string>& session,
                                                           const std::optional<std::string>& frame_id) {
  auto root = co_await read_nodes(page, session, "Accessibility.getRootAXNode", frame_params(frame_id),
                                  &read_ax_root_result);
  if (!root || root.value().empty()) co_return std::nullopt;
  AxTreeReading reading(std::move(root).value());
  while (true) {
    const auto open = reading.next_to_open(kAxReadRound);
    if (open.empty()) break;
    if (reading.opened() > kAxReadOpenings) co_return std::nullopt;
    std::vector<asio::awaitable<cdp::CdpResult<AxNodeList>>> reads;
    reads.reserve(open.size());
    for (const auto& id : open) {
      auto params = frame_params(frame_id);
      params["id"] = id;
      reads.push_back(
          read_nodes(page, session, "Accessibility.getChildAXNodes", std::move(params), &read_ax_result));
    }
    auto children = co_await internal::concurrently(std::move(reads));
    for (auto& each : children) {
      if (!each || !*each) co_return std::nullopt;
      reading.add(std::move(*each).value());
    }
  }
  co_return std::move(reading).take();
}

// How large a document is from which on it is read from its root down: below that, the browser
// makes its whole tree faster than it answers the calls of a reading. Its elements count (a table
// of 300 rows, 2,100 elements, is read whole in about 2/3 of the time of its reading; one of 6,000
// rows takes seven times as long), and so does its text, which the whole tree holds line by line
// (a paragraph of 1 MB takes twice as long whole).
constexpr int kAxReadFromRootElements = 3000;
constexpr int kAxReadFromRootTextChars = 250'000;
// How long the measure of a document may take (a page busy with its own script answers late); a
// document not measured in time is read from its root down.
constexpr auto kAxDocumentMeasureBound = std::chrono::seconds(1);

// Whether the frame's document is read from its root down: never in a run with secrets (a name
// anywhere on the page may be computed from a text that the snapshot keeps, and the mask of that
// text needs the name, ax_snapshot.h); else when it is as large as the bounds above, or its size
// cannot be learnt (the reading is bounded, the whole tree is not).
asio::awaitable<bool> read_from_root(const Page& page, const FrameRecord* frame) {
  if (page.state != nullptr && !page.state->secrets().empty()) co_return false;
  if (frame == nullptr) co_return true;
  auto measure = evaluate_in_frame(
      page, *frame,
      fmt::format("document.getElementsByTagName('*').length >= {} || "
                  "(document.documentElement ? document.documentElement.textContent.length : 0) >= {}",
                  kAxReadFromRootElements, kAxReadFromRootTextChars),
      /*return_by_value=*/true);
  auto measured = co_await async::with_timeout(std::move(measure), kAxDocumentMeasureBound);
  if (!measured || !measured.value()) co_return true;
  const json::Value* result = json::find_member(measured.value().value(), "result");
  const json::Value* large = result != nullptr ? json::find_member(*result, "value") : nullptr;
  co_return large == nullptr || !large->is_boolean() || large->get<bool>();
}

// The accessibility tree of a frame's document (the page's own when `frame_id` is none), as far as
// its snapshot keeps it: from its root down where `read_from_root` says so, else, and when that
// reading fails, whole.
asio::awaitable<cdp::CdpResult<AxNodeList>> read_tree(const Page& page, const FrameRecord* frame,
                                                      std::optional<std::string> session,
                                                      std::optional<std::string> frame_id) {
  if (co_await read_from_root(page, frame)) {
    if (auto kept = co_await read_kept_nodes(page, session, frame_id)) co_return std::move(*kept);
  }
  co_return co_await read_nodes(page, std::move(session), "Accessibility.getFullAXTree",
                                frame_params(frame_id), &read_ax_result);
}

// The separate read of a frame that lives in a session of its own; none when it fails or is late.
asio::awaitable<std::optional<AxNodeList>> frame_nodes(const Page& page, FrameRecord frame) {
  auto read = read_tree(page, &frame, frame.session, frame.id);
  auto answer = co_await async::with_timeout(std::move(read), kFrameTreeReadBound);
  if (!answer || !answer.value()) co_return std::nullopt;
  co_return std::move(answer.value()).value();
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

// The answers of one session to the descriptions of its fields; none when late.
asio::awaitable<std::optional<std::vector<cdp::CdpResult<json::Value>>>> describe_fields(
    const Page& page, std::string session, std::vector<cdp::CdpCommand> commands) {
  auto sent = cdp::send_commands(page.connection, std::move(session), std::move(commands));
  auto answers = co_await async::with_timeout(std::move(sent), kFieldDescribeBound);
  if (!answers) co_return std::nullopt;
  co_return std::move(answers.value());
}

// The typed fields of `lists` that cannot have cut their values (ax_snapshot.h), as the browser
// describes them: "DOM.describeNode" (which needs no DOM domain enabled) for each field worth
// asking for, sent at once on the session that read its list (`sessions`, one per list), the
// sessions side by side, each within `kFieldDescribeBound`. A field whose description fails or comes
// late, or that is past the bound of fields asked for, is not among them: it counts as one that may
// have cut its value, so nothing shows that a field's bound may have left. Nothing is asked without
// secrets.
asio::awaitable<AxFieldKeys> whole_field_values(const Page& page, const std::vector<AxNodeList>& lists,
                                                const std::vector<std::string>& sessions,
                                                const api::SecretMask& secrets) {
  AxFieldKeys whole;
  const auto fields = ax_fields_to_ask(lists, secrets);
  if (fields.empty()) co_return whole;
  std::map<std::string, std::vector<std::size_t>, std::less<>> by_session;
  for (std::size_t at = 0; at < fields.size(); ++at) {
    if (fields[at].key.first < sessions.size()) by_session[sessions[fields[at].key.first]].push_back(at);
  }
  std::vector<asio::awaitable<std::optional<std::vector<cdp::CdpResult<json::Value>>>>> asks;
  std::vector<const std::vector<std::size_t>*> asked;
  for (const auto& [session, indices] : by_session) {
    std::vector<cdp::CdpCommand> commands;
    for (const auto at : indices) {
      json::Value params{{"backendNodeId", fields[at].key.second}};
      commands.push_back(cdp::CdpCommand{"DOM.describeNode", std::move(params)});
    }
    asks.push_back(describe_fields(page, session, std::move(commands)));
    asked.push_back(&indices);
  }
  auto answers = co_await internal::concurrently(std::move(asks));
  for (std::size_t group = 0; group < answers.size(); ++group) {
    if (!answers[group] || !*answers[group]) continue;
    const auto& outcomes = **answers[group];
    const auto& indices = *asked[group];
    for (std::size_t at = 0; at < indices.size() && at < outcomes.size(); ++at) {
      const AxAskedField& field = fields[indices[at]];
      if (outcomes[at] && !ax_field_may_cut_value(outcomes[at].value(), field.value_units)) {
        whole.insert(field.key);
      }
    }
  }
  co_return whole;
}

// The fields of `lists` into which the run typed a secret (`PageState::secret_fields`), by the
// session that read each list.
AxFieldKeys typed_secret_fields(const Page& page, const std::vector<std::string>& sessions) {
  AxFieldKeys fields;
  if (page.state == nullptr) return fields;
  for (const auto& [session, id] : page.state->secret_fields()) {
    for (std::size_t list = 0; list < sessions.size(); ++list) {
      if (sessions[list] == session) fields.insert({list, id});
    }
  }
  return fields;
}

}  // namespace

asio::awaitable<api::StepResult<json::Value>> page_snapshot(const Page& page, SnapshotFor use) {
  const auto tree = co_await cached_frame_tree(page, false);
  const auto main_frame = std::find_if(tree->frames.begin(), tree->frames.end(),
                                       [](const FrameRecord& frame) { return !frame.parent; });
  auto own = co_await read_tree(page, main_frame != tree->frames.end() ? &*main_frame : nullptr,
                                page.session_id, std::nullopt);
  if (!own) co_return browser_error(own.error());
  const auto& frames = tree->frames;
  const auto separate = separate_reads(*tree);
  const auto read_separately = [&separate](const FrameRecord& frame) { return separate.contains(frame.id); };
  std::vector<asio::awaitable<std::optional<AxNodeList>>> reads;
  std::vector<std::size_t> read_frames;
  for (std::size_t at = 0; at < frames.size(); ++at) {
    if (!read_separately(frames[at])) continue;
    reads.push_back(frame_nodes(page, frames[at]));
    read_frames.push_back(at);
  }
  auto read = co_await internal::concurrently(std::move(reads));

  // The node lists: the page's own first, then every frame that answered, in frame order; each
  // frame's nodes live in the list of its nearest separately read ancestor (or the page's).
  std::vector<AxNodeList> lists;
  std::vector<std::string> list_sessions;  // the session that read each list
  lists.push_back(std::move(own).value());
  list_sessions.push_back(page.session_id);
  std::vector<std::optional<std::size_t>> list_of_frame(frames.size());
  std::vector<std::optional<std::size_t>> own_list(frames.size());
  for (std::size_t at = 0; at < read_frames.size(); ++at) {
    if (!read[at] || !*read[at]) continue;
    own_list[read_frames[at]] = lists.size();
    lists.push_back(std::move(**read[at]));
    list_sessions.push_back(frames[read_frames[at]].session);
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
  const api::SecretMask no_secrets;
  const api::SecretMask& kept = page.state != nullptr ? page.state->secrets() : no_secrets;
  const api::SecretMask secrets = use == SnapshotFor::Script ? kept.reading() : kept;
  const AxFieldKeys whole_values = co_await whole_field_values(page, lists, list_sessions, secrets);
  const AxMasking masking{.labels = use == SnapshotFor::Keeping,
                          .typed_secrets = typed_secret_fields(page, list_sessions)};
  json::Value snapshot = page_ax_snapshot_of_nodes(lists, owners, secrets, whole_values, masking);
  // The lists took many times what the snapshot keeps: their pages go back at once.
  lists.clear();
  trim_free_heap();
  co_return snapshot;
}

}  // namespace tav::runner::page
