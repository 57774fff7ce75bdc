#include "runner/page/page_snapshot.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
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
// when a read fails or the reading names more than `most_openings` nodes.
asio::awaitable<std::optional<AxNodeList>> read_kept_nodes(const Page& page,
                                                           const std::optional<std::string>& session,
                                                           const std::optional<std::string>& frame_id,
                                                           std::size_t most_openings) {
  auto root = co_await read_nodes(page, session, "Accessibility.getRootAXNode", frame_params(frame_id),
                                  &read_ax_root_result);
  if (!root || root.value().empty()) co_return std::nullopt;
  AxTreeReading reading(std::move(root).value());
  while (true) {
    const auto open = reading.next_to_open(kAxReadRound);
    if (open.empty()) break;
    if (reading.opened() > most_openings) co_return std::nullopt;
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

// How large a document is from which on it is read from its root down. A reading asks for the
// children of each node that its snapshot reaches: up to about 4,000 calls for the 5,000 nodes a
// snapshot keeps (a site map of links, list markers and texts), and a call costs the browser about
// what three of the document's elements cost it in the whole tree, more on a loaded machine. So a
// document of fewer elements is read whole, faster or as fast (a site map of 7,000 links, 14,000
// elements, took 0.8 s from the root down against 1.4 s whole, but 8.7 s against 4.1 s at load; a
// table of 6,000 rows, 42,000 elements, takes 0.5 s against 3.3 s). Its text counts too, since the
// whole tree holds it line by line (a paragraph of 1 MB takes twice as long whole).
constexpr std::int64_t kAxReadFromRootElements = 24'000;
constexpr std::int64_t kAxReadFromRootTextChars = 250'000;
// How many calls a reading may make, as a share of the document's size (its elements, and a line of
// text for every hundred characters), before it gives way to the whole tree: past it, the reading
// has cost more than the whole tree would (a page whose nodes nearly all dissolve, or whose nodes
// each take a call of their own). A table of 6,000 rows takes about 2,700 calls of its 47,000.
constexpr std::int64_t kAxReadCallsShare = 6;
constexpr std::int64_t kAxTextCharsPerLine = 100;
// How long the measure of a document may take (a page busy with its own script answers late); a
// document not measured in time is read from its root down, within `kAxReadOpenings`.
constexpr auto kAxDocumentMeasureBound = std::chrono::seconds(1);

// What the page's isolated world measures of a frame's document: its elements, the length of its
// text, and whether any element in it (or in its open shadow roots) may take its name from another
// by reference (`aria-labelledby`, a `<label>`).
struct DocumentMeasure {
  std::int64_t elements = 0;
  std::int64_t text_chars = 0;
  bool labelled = true;
};

std::optional<std::int64_t> measured_count(const json::Value& value, std::string_view name) {
  const json::Value* member = json::find_member(value, name);
  if (member == nullptr || !member->is_number()) return std::nullopt;
  return static_cast<std::int64_t>(member->get<double>());
}

asio::awaitable<std::optional<DocumentMeasure>> measure_document(const Page& page, const FrameRecord& frame,
                                                                 bool labels) {
  // Only a large document is searched for labels (a smaller one is read whole whatever it holds): the
  // search walks every element and open shadow root (the measure of a site map of 14,000 elements
  // took 14 ms with it, 3 ms without), and it is for a run with secrets only.
  const std::string labelled =
      labels ? "(() => { const roots = [document]; for (let at = 0; at < roots.length; ++at) {"
               " if (roots[at].querySelector('[aria-labelledby], label')) return true;"
               " for (const element of roots[at].querySelectorAll('*'))"
               " if (element.shadowRoot) roots.push(element.shadowRoot); } return false; })()"
             : "true";
  auto measure = evaluate_in_frame(
      page, frame,
      fmt::format("(() => {{ const elements = document.getElementsByTagName('*').length;"
                  " const text = document.documentElement ? document.documentElement.textContent.length : 0;"
                  " const large = elements >= {} || text >= {};"
                  " return {{elements, text, labelled: large ? {} : true}}; }})()",
                  kAxReadFromRootElements, kAxReadFromRootTextChars, labelled),
      /*return_by_value=*/true);
  auto measured = co_await async::with_timeout(std::move(measure), kAxDocumentMeasureBound);
  if (!measured || !measured.value()) co_return std::nullopt;
  const json::Value* result = json::find_member(measured.value().value(), "result");
  const json::Value* value = result != nullptr ? json::find_member(*result, "value") : nullptr;
  if (value == nullptr || !value->is_object()) co_return std::nullopt;
  const auto elements = measured_count(*value, "elements");
  const auto text = measured_count(*value, "text");
  const json::Value* labelled_value = json::find_member(*value, "labelled");
  if (!elements || !text || labelled_value == nullptr || !labelled_value->is_boolean())
    co_return std::nullopt;
  co_return DocumentMeasure{*elements, *text, labelled_value->get<bool>()};
}

// How many labelled elements of a document a reading from its root down asks the browser to name,
// and how long the asks may take; a document of more, or whose asks fail or come late, is read whole.
constexpr std::size_t kAxLabelledNamesAsked = 256;
constexpr auto kAxLabelledNamesBound = std::chrono::seconds(1);
constexpr std::string_view kAxLabelledGroup = "tavolin-labelled";

// The elements of a document (and of its open shadow roots) that may take their names from a label
// anywhere in it: those with `aria-labelledby`, and the controls of its `<label>`s; null when there
// are more than the bound.
std::string labelled_elements_expression() {
  return fmt::format(
      "(() => {{ const found = new Set(); const roots = [document];"
      " for (let at = 0; at < roots.length; ++at) {{"
      " for (const element of roots[at].querySelectorAll('[aria-labelledby], label')) {{"
      " if (element.hasAttribute('aria-labelledby')) found.add(element);"
      " if (element.localName === 'label' && element.control) found.add(element.control); }}"
      " if (found.size > {}) return null;"
      " for (const element of roots[at].querySelectorAll('*'))"
      " if (element.shadowRoot) roots.push(element.shadowRoot); }}"
      " return [...found]; }})()",
      kAxLabelledNamesAsked);
}

// The browser's nodes of a document's labelled elements, each alone ("Accessibility.getPartialAXTree"
// without its relatives), those whose names are computed from other nodes; none when there are more
// elements than `kAxLabelledNamesAsked` or a read fails. The elements' handles live in an object
// group of their own, which the caller releases.
asio::awaitable<std::optional<AxNodeList>> read_labelled_names(const Page& page, const FrameRecord& frame) {
  const auto world = co_await isolated_world(page, frame.id, frame.session);
  if (!world) co_return std::nullopt;
  json::Value params{{"expression", labelled_elements_expression()},
                     {"contextId", world.value()},
                     {"objectGroup", std::string(kAxLabelledGroup)},
                     {"returnByValue", false}};
  const auto found =
      co_await cdp::send_command(page.connection, frame.session, "Runtime.evaluate", std::move(params));
  if (!found || json::find_member(found.value(), "exceptionDetails") != nullptr) co_return std::nullopt;
  const json::Value* result = json::find_member(found.value(), "result");
  const std::string* subtype = json::find_text_member(result, "subtype");
  const std::string* array = json::find_text_member(result, "objectId");
  if (subtype == nullptr || *subtype != "array" || array == nullptr) co_return std::nullopt;
  json::Value listing{{"objectId", *array}, {"ownProperties", true}};
  const auto properties =
      co_await cdp::send_command(page.connection, frame.session, "Runtime.getProperties", std::move(listing));
  if (!properties) co_return std::nullopt;
  const json::Value* listed = json::find_member(properties.value(), "result");
  if (listed == nullptr || !listed->is_array()) co_return std::nullopt;
  std::vector<cdp::CdpCommand> asks;
  for (const auto& property : *listed) {
    const std::string* name = json::find_text_member(property, "name");
    const std::string* element = json::find_text_member(json::find_member(property, "value"), "objectId");
    if (name == nullptr || element == nullptr || name->empty() ||
        !std::all_of(name->begin(), name->end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    asks.push_back(cdp::CdpCommand{"Accessibility.getPartialAXTree",
                                   json::Value{{"objectId", *element}, {"fetchRelatives", false}}});
  }
  if (asks.size() > kAxLabelledNamesAsked) co_return std::nullopt;
  const auto answers = co_await cdp::send_commands(page.connection, frame.session, std::move(asks));
  AxNodeList names;
  for (const auto& answer : answers) {
    const json::Value* nodes = answer ? json::find_member(answer.value(), "nodes") : nullptr;
    if (nodes == nullptr || !nodes->is_array()) co_return std::nullopt;
    for (auto& node : ax_node_list(*nodes)) {
      if (!node.name_from.empty() && !node.name.empty()) names.push_back(std::move(node));
    }
  }
  co_return names;
}

// `read_labelled_names` within `kAxLabelledNamesBound`, its handles released after it.
asio::awaitable<std::optional<AxNodeList>> labelled_names(const Page& page, const FrameRecord& frame) {
  auto read = co_await async::with_timeout(read_labelled_names(page, frame), kAxLabelledNamesBound);
  const json::Value release{{"objectGroup", std::string(kAxLabelledGroup)}};
  page.connection->send_nowait(frame.session, "Runtime.releaseObjectGroup", release);
  if (!read || !read.value()) co_return std::nullopt;
  co_return std::move(*read.value());
}

// How many nodes a reading from the root down may name before it gives way to the whole tree; none
// when the document is read whole from the start. A document is read from its root down when it is
// as large as the bounds above, or when its size cannot be learnt (the reading is bounded, the
// whole tree is not). In a run with secrets, the mask of a kept text needs every name that is
// computed from it (ax_snapshot.h): a reading holds the names of every node above the nodes kept,
// which covers the names computed from their contents, but not those of elements that point at a
// label, which may lie anywhere; the browser names those of a document that has any beside the
// reading (`labelled_names`). A document not measured is read whole. The script's own snapshot masks
// no labels, so its reading is chosen as in a run without secrets.
struct RootDownReading {
  std::size_t openings = 0;
  bool labelled_names = false;
};

asio::awaitable<std::optional<RootDownReading>> root_down_reading(const Page& page, const FrameRecord* frame,
                                                                  SnapshotFor use) {
  const bool secrets = use == SnapshotFor::Keeping && page.state != nullptr && !page.state->secrets().empty();
  std::optional<DocumentMeasure> measure;
  if (frame != nullptr) measure = co_await measure_document(page, *frame, secrets);
  if (!measure) {
    if (secrets) co_return std::nullopt;
    co_return RootDownReading{kAxReadOpenings};
  }
  if (measure->elements < kAxReadFromRootElements && measure->text_chars < kAxReadFromRootTextChars)
    co_return std::nullopt;
  const std::int64_t size = measure->elements + measure->text_chars / kAxTextCharsPerLine;
  const std::int64_t share = size / kAxReadCallsShare;
  // A document large by its text alone is read from its root down for the line boxes of that text,
  // which a reading never asks for; but it opens about a node for each element it reaches. Where
  // those pass the share, the reading would give way after calls that cost more than the whole tree
  // (1,100 list items beside a text of 270,000 characters: 1.4 times the whole tree at load).
  if (measure->elements < kAxReadFromRootElements && measure->elements > share) co_return std::nullopt;
  co_return RootDownReading{std::min(kAxReadOpenings, static_cast<std::size_t>(share)),
                            secrets && measure->labelled};
}

// A document's nodes as `read_tree` reads them, and the labelled elements named beside them
// (`AxMasking::names`).
struct DocumentNodes {
  AxNodeList tree;
  AxNodeList names;
};

// The accessibility tree of a frame's document (the page's own when `frame_id` is none), as far as
// its snapshot keeps it: from its root down where `root_down_reading` says so, else, and when that
// reading or the names beside it fail or give way, whole.
asio::awaitable<cdp::CdpResult<DocumentNodes>> read_tree(const Page& page, const FrameRecord* frame,
                                                         std::optional<std::string> session,
                                                         std::optional<std::string> frame_id, SnapshotFor use,
                                                         bool whole) {
  std::optional<RootDownReading> reading;
  if (!whole) reading = co_await root_down_reading(page, frame, use);
  if (reading) {
    std::optional<AxNodeList> names = AxNodeList();
    if (reading->labelled_names && frame != nullptr) names = co_await labelled_names(page, *frame);
    if (names) {
      if (auto kept = co_await read_kept_nodes(page, session, frame_id, reading->openings)) {
        co_return DocumentNodes{std::move(*kept), std::move(*names)};
      }
    }
  }
  auto nodes = co_await read_nodes(page, std::move(session), "Accessibility.getFullAXTree",
                                   frame_params(frame_id), &read_ax_result);
  if (!nodes) co_return std::move(nodes).error();
  co_return DocumentNodes{std::move(nodes).value(), {}};
}

// The separate read of a frame that lives in a session of its own; none when it fails or is late.
asio::awaitable<std::optional<DocumentNodes>> frame_nodes(const Page& page, FrameRecord frame,
                                                          SnapshotFor use, bool whole) {
  auto read = read_tree(page, &frame, frame.session, frame.id, use, whole);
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

// The answers of one session to the descriptions of its fields; none when they come after `left`.
asio::awaitable<std::optional<std::vector<cdp::CdpResult<json::Value>>>> describe_fields(
    const Page& page, std::string session, std::vector<cdp::CdpCommand> commands,
    std::chrono::steady_clock::duration left) {
  auto sent = cdp::send_commands(page.connection, std::move(session), std::move(commands));
  auto answers = co_await async::with_timeout(std::move(sent), left);
  if (!answers) co_return std::nullopt;
  co_return std::move(answers.value());
}

// The typed fields of `lists` that cannot have cut their values (ax_snapshot.h), as the browser
// describes them: "DOM.describeNode" (which needs no DOM domain enabled) for each field worth
// asking for, sent at once on the session that read its list (`sessions`, one per list), the
// sessions side by side, all by `deadline`, the end of the snapshot's own bound: a page that held
// the snapshot's reads that long gets no more time for its fields. A field whose description fails
// or comes late, or that is past the bound of fields asked for, is not among them: it counts as one
// that may have cut its value, so nothing shows that a field's bound may have left. Nothing is
// asked without secrets.
asio::awaitable<AxFieldKeys> whole_field_values(const Page& page, const std::vector<AxNodeList>& lists,
                                                const std::vector<std::string>& sessions,
                                                const api::SecretMask& secrets,
                                                std::chrono::steady_clock::time_point deadline) {
  AxFieldKeys whole;
  const auto fields = ax_fields_to_ask(lists, secrets);
  const auto left = deadline - std::chrono::steady_clock::now();
  if (fields.empty() || left <= std::chrono::steady_clock::duration::zero()) co_return whole;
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
    asks.push_back(describe_fields(page, session, std::move(commands), left));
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

// The page's snapshot for `use`, each document read as `read_tree` reads it, or whole.
asio::awaitable<api::StepResult<json::Value>> snapshot_of_page(const Page& page, SnapshotFor use,
                                                               bool whole) {
  const auto began = std::chrono::steady_clock::now();
  const auto tree = co_await cached_frame_tree(page, false);
  const auto main_frame = std::find_if(tree->frames.begin(), tree->frames.end(),
                                       [](const FrameRecord& frame) { return !frame.parent; });
  auto own = co_await read_tree(page, main_frame != tree->frames.end() ? &*main_frame : nullptr,
                                page.session_id, std::nullopt, use, whole);
  if (!own) co_return browser_error(own.error());
  const auto& frames = tree->frames;
  const auto separate = separate_reads(*tree);
  const auto read_separately = [&separate](const FrameRecord& frame) { return separate.contains(frame.id); };
  std::vector<asio::awaitable<std::optional<DocumentNodes>>> reads;
  std::vector<std::size_t> read_frames;
  for (std::size_t at = 0; at < frames.size(); ++at) {
    if (!read_separately(frames[at])) continue;
    reads.push_back(frame_nodes(page, frames[at], use, whole));
    read_frames.push_back(at);
  }
  auto read = co_await internal::concurrently(std::move(reads));

  // The node lists: the page's own first, then every frame that answered, in frame order; each
  // frame's nodes live in the list of its nearest separately read ancestor (or the page's).
  std::vector<AxNodeList> lists;
  std::vector<AxNodeList> names;           // the labelled elements named beside each list
  std::vector<std::string> list_sessions;  // the session that read each list
  lists.push_back(std::move(own.value().tree));
  names.push_back(std::move(own.value().names));
  list_sessions.push_back(page.session_id);
  std::vector<std::optional<std::size_t>> list_of_frame(frames.size());
  std::vector<std::optional<std::size_t>> own_list(frames.size());
  for (std::size_t at = 0; at < read_frames.size(); ++at) {
    if (!read[at] || !*read[at]) continue;
    own_list[read_frames[at]] = lists.size();
    lists.push_back(std::move((*read[at])->tree));
    names.push_back(std::move((*read[at])->names));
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
  const AxFieldKeys whole_values =
      co_await whole_field_values(page, lists, list_sessions, secrets, began + kSnapshotReadBound);
  const AxMasking masking{.labels = use == SnapshotFor::Keeping,
                          .typed_secrets = typed_secret_fields(page, list_sessions),
                          .names = std::move(names)};
  json::Value snapshot = page_ax_snapshot_of_nodes(lists, owners, secrets, whole_values, masking);
  // The lists took many times what the snapshot keeps: their pages go back at once.
  lists.clear();
  trim_free_heap();
  co_return snapshot;
}

}  // namespace

asio::awaitable<api::StepResult<json::Value>> page_snapshot(const Page& page, SnapshotFor use) {
  co_return co_await snapshot_of_page(page, use, false);
}

asio::awaitable<api::StepResult<json::Value>> page_snapshot_read_whole_for_test(const Page& page,
                                                                                SnapshotFor use) {
  co_return co_await snapshot_of_page(page, use, true);
}

asio::awaitable<bool> measure_page_document_for_test(const Page& page, SnapshotFor use) {
  const auto tree = co_await cached_frame_tree(page, false);
  const auto main_frame = std::find_if(tree->frames.begin(), tree->frames.end(),
                                       [](const FrameRecord& frame) { return !frame.parent; });
  if (main_frame == tree->frames.end()) co_return false;
  const bool secrets = use == SnapshotFor::Keeping && page.state != nullptr && !page.state->secrets().empty();
  co_return (co_await measure_document(page, *main_frame, secrets)).has_value();
}

}  // namespace tav::runner::page
