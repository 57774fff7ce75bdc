#include "runner/page/frames.h"

#include <algorithm>
#include <array>
#include <limits>
#include <set>
#include <utility>

#include "base/json/members.h"
#include "base/text/unicode.h"
#include "runner/page/internal/concurrently.h"
#include "runner/page/page_functions.h"

namespace tav::runner::page {
namespace {

namespace asio = boost::asio;
using json::find_member;
using json::find_text_member;

// The object group of the owner elements resolved while a tree is read, released per parent.
constexpr std::string_view kOwnerObjectGroup = "frames";
// `Runtime.evaluate` in a frame: the first attempt, and one more with a new world.
constexpr int kEvaluateAttempts = 2;

// What the browser's messages say when a frame, context, node, session or target has gone. "context"
// covers every message about a missing or destroyed execution context.
constexpr std::array<std::string_view, 12> kGoneTexts = {
    "context",
    "No frame",
    "Frame with the given id",
    "Session with given id",
    "Could not find node",
    "No node with given id",
    "does not belong to the document",
    "Cannot find object",
    "Could not find object with given id",
    "Inspected target navigated or closed",
    "Target closed",
    "Frame not found",
};

// A JSON integer that fits a signed 64-bit value.
std::optional<std::int64_t> as_int64(const json::Value* value) {
  if (value == nullptr || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned()) {
    const auto number = value->get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  return value->get<std::int64_t>();
}

// How an owner element was described: its trimmed attributes and its place among its siblings.
struct FrameOwner {
  std::string title;
  std::string name;
  std::size_t rank = std::numeric_limits<std::size_t>::max();
};

std::string trimmed_text_member(const json::Value& value, std::string_view name) {
  const auto* text = find_text_member(value, name);
  return text != nullptr ? std::string(text::trim_white_space(*text)) : std::string();
}

FrameOwner read_frame_owner(const json::Value& item) {
  FrameOwner owner{trimmed_text_member(item, "title"), trimmed_text_member(item, "name")};
  const auto* rank = find_member(item, "rank");
  if (rank != nullptr && rank->is_number_integer() &&
      (rank->is_number_unsigned() || rank->get<std::int64_t>() >= 0)) {
    owner.rank = static_cast<std::size_t>(rank->get<std::uint64_t>());
  }
  return owner;
}

using FrameMap = std::map<std::string, FrameNode, std::less<>>;

// Describes the described-able children of one parent frame: resolves their owner elements in the
// parent's world and runs the description function once over all of them.
asio::awaitable<void> describe_owners(const Page& page, const std::string& parent_id, const FrameNode& parent,
                                      const std::map<std::string, std::int64_t, std::less<>>& owner_nodes,
                                      std::map<std::string, FrameOwner, std::less<>>& owners) {
  std::vector<std::pair<std::string, std::int64_t>> owned;
  for (const auto& child : parent.children) {
    const auto found = owner_nodes.find(child);
    if (found != owner_nodes.end()) owned.emplace_back(child, found->second);
  }
  if (owned.empty()) co_return;
  const auto world = co_await isolated_world(page, parent_id, parent.session);
  if (!world) co_return;

  std::vector<asio::awaitable<cdp::CdpResult<json::Value>>> resolving;
  resolving.reserve(owned.size());
  for (const auto& [child, node] : owned) {
    resolving.push_back(cdp::send_command(page.connection, parent.session, "DOM.resolveNode",
                                          json::Value{{"backendNodeId", node},
                                                      {"executionContextId", world.value()},
                                                      {"objectGroup", kOwnerObjectGroup}}));
  }
  const auto resolved = co_await internal::concurrently(std::move(resolving));
  std::vector<std::string> kept;
  json::Value arguments = json::Value::array();
  for (std::size_t at = 0; at < owned.size(); ++at) {
    if (!resolved[at] || !*resolved[at]) continue;
    const auto* object_id = find_text_member(find_member(resolved[at]->value(), "object"), "objectId");
    if (object_id == nullptr) continue;
    kept.push_back(owned[at].first);
    arguments.push_back(json::Value{{"objectId", *object_id}});
  }
  if (!kept.empty()) {
    const auto first = arguments.front()["objectId"].get<std::string>();
    const auto described = co_await call_function_on(
        page, parent.session, first, page_functions::kDescribeFrameOwners, std::move(arguments));
    if (described && described.value().is_array()) {
      const auto& items = described.value();
      for (std::size_t at = 0; at < kept.size() && at < items.size(); ++at) {
        owners[kept[at]] = read_frame_owner(items[at]);
      }
    }
  }
  json::Value release{{"objectGroup", kOwnerObjectGroup}};
  (void)co_await cdp::send_command(page.connection, parent.session, "Runtime.releaseObjectGroup",
                                   std::move(release));
}

FrameRecord fallback_record(const Page& page) {
  FrameRecord record;
  record.id = page.target_id;
  record.session = page.session_id;
  return record;
}

}  // namespace

std::string_view url_without_query(std::string_view url) { return url.substr(0, url.find_first_of("?#")); }

bool frame_matches(const FrameRecord& record, std::string_view name) {
  if (record.depth == 0) return false;
  const auto wanted = text::to_lower(text::trim_white_space(name));
  for (const auto* field : {&record.title, &record.name, &record.url}) {
    if (!field->empty() && text::to_lower(*field).find(wanted) != std::string::npos) return true;
  }
  return false;
}

FrameRange frame_subtree(FrameRange range, std::size_t at) {
  if (at >= range.size()) return {};
  std::size_t end = at + 1;
  while (end < range.size() && range[end].depth > range[at].depth) ++end;
  return range.subspan(at, end - at);
}

std::optional<std::string> parse_frame_tree(const json::Value& node, const std::string& session,
                                            FrameMap& frames_by_id) {
  const auto* id = find_text_member(find_member(node, "frame"), "id");
  if (id == nullptr) return std::nullopt;
  if (frames_by_id.contains(*id)) return *id;
  const auto& frame = *find_member(node, "frame");
  FrameNode entry{session};
  if (const auto* url = find_text_member(frame, "url")) entry.url = *url;
  if (const auto* parent = find_text_member(frame, "parentId")) entry.parent = *parent;
  frames_by_id.emplace(*id, std::move(entry));
  const auto* children = find_member(node, "childFrames");
  if (children != nullptr && children->is_array()) {
    for (const auto& child : *children) {
      auto child_id = parse_frame_tree(child, session, frames_by_id);
      if (!child_id) continue;
      auto& list = frames_by_id.find(*id)->second.children;
      if (std::find(list.begin(), list.end(), *child_id) == list.end()) list.push_back(std::move(*child_id));
    }
  }
  return *id;
}

asio::awaitable<std::shared_ptr<const FrameTree>> cached_frame_tree(const Page& page, bool force) {
  const auto generation = page.state->frames()->frame_generation;
  if (!force) {
    const auto& cached = page.frames_cache->tree;
    if (cached && cached->generation == generation) co_return cached;
  }
  auto tree = std::make_shared<const FrameTree>(co_await load_frame_tree(page, generation));
  page.frames_cache->tree = tree;
  co_return tree;
}

asio::awaitable<FrameTree> load_frame_tree(const Page& page, std::uint64_t generation) {
  std::map<std::string, std::string, std::less<>> child_targets;
  std::map<std::string, BlockedFrame, std::less<>> blocked;
  {
    auto book = page.state->frames();
    child_targets = book->child_targets;
    blocked = book->blocked_frames;
  }

  // Child targets first: a frame that both a child target and the page report keeps the child
  // target's session.
  FrameMap frames_by_id;
  std::vector<std::string> child_sessions;
  std::vector<asio::awaitable<cdp::CdpResult<json::Value>>> reading;
  for (const auto& [target, session] : child_targets) {
    child_sessions.push_back(session);
    reading.push_back(
        cdp::send_command(page.connection, session, "Page.getFrameTree", json::Value::object()));
  }
  const auto child_trees = co_await internal::concurrently(std::move(reading));
  for (std::size_t at = 0; at < child_trees.size(); ++at) {
    if (!child_trees[at] || !*child_trees[at]) continue;
    if (const auto* node = find_member(child_trees[at]->value(), "frameTree")) {
      (void)parse_frame_tree(*node, child_sessions[at], frames_by_id);
    }
  }
  const auto own_tree = co_await page_call(page, "Page.getFrameTree", json::Value::object());
  if (own_tree) {
    if (const auto* node = find_member(own_tree.value(), "frameTree")) {
      (void)parse_frame_tree(*node, page.session_id, frames_by_id);
    }
  }

  // Link frames read through different sessions to their parents.
  std::vector<std::string> owned_frames;  // frames whose parent was read
  for (const auto& [id, node] : frames_by_id) {
    if (!node.parent) continue;
    const auto parent = frames_by_id.find(*node.parent);
    if (parent == frames_by_id.end()) continue;
    owned_frames.push_back(id);
    auto& siblings = parent->second.children;
    if (std::find(siblings.begin(), siblings.end(), id) == siblings.end()) siblings.push_back(id);
  }

  std::vector<asio::awaitable<cdp::CdpResult<json::Value>>> owner_lookups;
  owner_lookups.reserve(owned_frames.size());
  for (const auto& id : owned_frames) {
    const auto& parent = frames_by_id.find(*frames_by_id.find(id)->second.parent)->second;
    owner_lookups.push_back(cdp::send_command(page.connection, parent.session, "DOM.getFrameOwner",
                                              json::Value{{"frameId", id}}));
  }
  const auto owner_answers = co_await internal::concurrently(std::move(owner_lookups));
  std::map<std::string, std::int64_t, std::less<>> owner_nodes;
  for (std::size_t at = 0; at < owned_frames.size(); ++at) {
    if (!owner_answers[at] || !*owner_answers[at]) continue;
    if (const auto node = as_int64(find_member(owner_answers[at]->value(), "backendNodeId"))) {
      owner_nodes.emplace(owned_frames[at], *node);
    }
  }

  std::map<std::string, FrameOwner, std::less<>> owners;
  for (const auto& [id, node] : frames_by_id) {
    if (!node.children.empty()) co_await describe_owners(page, id, node, owner_nodes, owners);
  }
  const auto rank_of = [&](const std::string& id) {
    const auto found = owners.find(id);
    return found != owners.end() ? found->second.rank : std::numeric_limits<std::size_t>::max();
  };
  for (auto& [id, node] : frames_by_id) {
    std::stable_sort(node.children.begin(), node.children.end(),
                     [&](const std::string& a, const std::string& b) { return rank_of(a) < rank_of(b); });
  }

  FrameTree tree;
  tree.generation = generation;
  std::set<std::string, std::less<>> visited;
  std::vector<std::pair<std::string, std::size_t>> stack{{page.target_id, 0}};
  while (!stack.empty()) {
    auto [id, depth] = std::move(stack.back());
    stack.pop_back();
    const auto found = frames_by_id.find(id);
    if (found == frames_by_id.end() || !visited.insert(id).second) continue;
    const auto& node = found->second;
    FrameRecord record;
    record.id = id;
    record.session = node.session;
    record.parent = node.parent;
    record.depth = depth;
    if (const auto owner_node = owner_nodes.find(id); owner_node != owner_nodes.end()) {
      record.owner_node = owner_node->second;
    }
    if (const auto owner = owners.find(id); owner != owners.end()) {
      record.title = owner->second.title;
      record.name = owner->second.name;
    }
    if (const auto refused = blocked.find(id); refused != blocked.end()) {
      record.url = url_without_query(refused->second.url);
      record.blocked_host = refused->second.host;
    } else {
      record.url = url_without_query(node.url);
    }
    if (depth > 0) {
      record.label = !record.title.empty() ? record.title : !record.name.empty() ? record.name : record.url;
    }
    const auto parent = node.parent ? frames_by_id.find(*node.parent) : frames_by_id.end();
    record.session_root = parent == frames_by_id.end() || parent->second.session != node.session;
    for (auto child = node.children.rbegin(); child != node.children.rend(); ++child) {
      stack.emplace_back(*child, depth + 1);
    }
    tree.frames.push_back(std::move(record));
  }
  if (tree.frames.empty()) tree.frames.push_back(fallback_record(page));
  for (const auto& record : tree.frames) {
    if (tree.live_frames.size() == kMaxSearchableFrames) break;
    if (!record.blocked_host) tree.live_frames.push_back(record);
  }
  co_return tree;
}

bool is_gone_error(const cdp::CdpError& error) {
  if (error.kind() != cdp::CdpError::Kind::Protocol) return false;
  return std::any_of(kGoneTexts.begin(), kGoneTexts.end(),
                     [&](std::string_view text) { return error.message().find(text) != std::string::npos; });
}

FrameError frames_error(const cdp::CdpError& error) {
  if (is_gone_error(error)) return FrameError::command_gone(error);
  return FrameError::failed(browser_error(error));
}

api::StepError frame_gone_error(const FrameError& error) {
  switch (error.kind()) {
    // One text for both, whichever the browser's answer was: a page that reloads itself under a
    // step makes either by where the reload falls.
    case FrameError::Kind::Vanished:
    case FrameError::Kind::CommandGone:
      return api::StepError::error("browser: the frame went away");
    case FrameError::Kind::Failed:
      break;
  }
  return *error.step_error();
}

std::string exception_text(const json::Value& details, const Page& page) {
  const auto* text = find_text_member(find_member(details, "exception"), "description");
  if (text == nullptr) text = find_text_member(details, "text");
  std::string_view first = text != nullptr ? std::string_view(*text) : std::string_view("exception");
  const bool cut = first.find('\n') != std::string_view::npos;
  first = first.substr(0, first.find('\n'));
  if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
  if (page.state == nullptr) return std::string(first);
  return page.state->secrets().mask(first, cut ? api::TextEnd::Cut : api::TextEnd::Whole);
}

asio::awaitable<FrameResult<std::int64_t>> isolated_world(const Page& page, std::string frame_id,
                                                          std::string session_id) {
  {
    auto book = page.state->frames();
    const auto found = book->worlds.find(frame_id);
    if (found != book->worlds.end() && found->second.session_id == session_id)
      co_return found->second.context_id;
  }
  json::Value params{{"frameId", frame_id}, {"worldName", kWorldName}};
  const auto answer =
      co_await cdp::send_command(page.connection, session_id, "Page.createIsolatedWorld", std::move(params));
  if (!answer) co_return frames_error(answer.error());
  const auto context_id = as_int64(find_member(answer.value(), "executionContextId"));
  if (!context_id) co_return FrameError::vanished();
  page.state->frames()->worlds.insert_or_assign(std::move(frame_id),
                                                IsolatedWorld{std::move(session_id), *context_id});
  co_return *context_id;
}

void forget_world(const Page& page, std::string_view frame_id) {
  auto book = page.state->frames();
  const auto found = book->worlds.find(frame_id);
  if (found != book->worlds.end()) book->worlds.erase(found);
}

asio::awaitable<FrameResult<json::Value>> evaluate_in_frame(const Page& page, const FrameRecord& frame,
                                                            std::string expression, bool return_by_value) {
  for (int attempt = 0; attempt < kEvaluateAttempts; ++attempt) {
    const auto world = co_await isolated_world(page, frame.id, frame.session);
    if (!world) co_return world.error();
    json::Value params{
        {"expression", expression}, {"contextId", world.value()}, {"returnByValue", return_by_value}};
    auto answer =
        co_await cdp::send_command(page.connection, frame.session, "Runtime.evaluate", std::move(params));
    if (answer) co_return std::move(answer).value();
    if (!is_gone_error(answer.error())) co_return frames_error(answer.error());
    forget_world(page, frame.id);
  }
  co_return FrameError::vanished();
}

namespace {

json::Value function_call_params(std::string object_id, std::string_view function, json::Value arguments) {
  return json::Value{{"objectId", std::move(object_id)},
                     {"functionDeclaration", function},
                     {"arguments", std::move(arguments)},
                     {"returnByValue", true},
                     {"awaitPromise", true}};
}

// The value of a page function's answer, or its failure.
FrameResult<json::Value> function_call_value(cdp::CdpResult<json::Value> answer, const Page& page) {
  if (!answer) return frames_error(answer.error());
  auto& value = answer.value();
  if (const auto* details = find_member(value, "exceptionDetails")) {
    return FrameError::failed(api::StepError::error("page script: " + exception_text(*details, page)));
  }
  if (auto* result = find_member(value, "result")) {
    if (auto* returned = find_member(*result, "value")) return std::move(*returned);
  }
  return json::Value();
}

}  // namespace

asio::awaitable<FrameResult<json::Value>> call_function_on(const Page& page, std::string session_id,
                                                           std::string object_id, std::string_view function,
                                                           json::Value arguments) {
  auto params = function_call_params(std::move(object_id), function, std::move(arguments));
  auto answer = co_await cdp::send_command(page.connection, std::move(session_id), "Runtime.callFunctionOn",
                                           std::move(params));
  co_return function_call_value(std::move(answer), page);
}

asio::awaitable<std::vector<FrameResult<json::Value>>> call_functions_on(
    const Page& page, std::string session_id, std::string object_id, std::vector<PageFunctionCall> calls) {
  std::vector<cdp::CdpCommand> commands;
  commands.reserve(calls.size());
  for (auto& call : calls) {
    commands.push_back(
        cdp::CdpCommand{.method = "Runtime.callFunctionOn",
                        .params = function_call_params(object_id, call.function, std::move(call.arguments))});
  }
  auto answers = co_await cdp::send_commands(page.connection, std::move(session_id), std::move(commands));
  std::vector<FrameResult<json::Value>> values;
  values.reserve(answers.size());
  for (auto& answer : answers) values.push_back(function_call_value(std::move(answer), page));
  co_return values;
}

asio::awaitable<FrameResult<std::optional<bool>>> check_element_visible(
    const Page& page, const FrameRecord& frame, std::string object_id,
    std::optional<std::string> root_object_id) {
  json::Value arguments = json::Value::array();
  if (root_object_id) arguments.push_back(json::Value{{"objectId", std::move(*root_object_id)}});
  const auto answer = co_await call_function_on(page, frame.session, std::move(object_id),
                                                page_functions::kElementVisible, std::move(arguments));
  if (!answer) co_return answer.error();
  if (answer.value().is_boolean()) co_return answer.value().get<bool>();
  co_return std::nullopt;
}

}  // namespace tav::runner::page
