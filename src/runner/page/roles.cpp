/*
 * Finds an element by role and name in two passes over a range of frames. `find_by_role` gets each
 * frame's nodes from `query_by_role`, has `role_candidates` sort them by name, and lets
 * `resolve_candidates` turn the exact ones into elements until a visible one turns up; partial
 * ones are put aside until the last frame is done. One `Search` goes through both passes with the
 * first invisible element and the remaining budget. A frame that goes away has its world forgotten
 * and is skipped, while another failure ends the search.
 */
#include "runner/page/roles.h"

#include <utility>

#include "base/async/timeout.h"
#include "base/json/members.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"

namespace tav::runner::page {
namespace {

namespace asio = boost::asio;
using json::find_member;
using json::find_text_member;

using NodeList = std::optional<std::vector<json::Value>>;

// A command on the page's own session, its failure as a frame failure.
asio::awaitable<FrameResult<json::Value>> frame_command(const Page& page, std::string method,
                                                        json::Value params) {
  auto answer =
      co_await cdp::send_command(page.connection, page.session_id, std::move(method), std::move(params));
  if (!answer) co_return frames_error(answer.error());
  co_return std::move(answer).value();
}

// Moves the nodes out of `answer`, which must not be read for them afterwards. An answer without a
// `nodes` array gives an empty list, not a failure.
std::vector<json::Value> take_nodes(json::Value& answer) {
  std::vector<json::Value> nodes;
  if (auto* list = find_member(answer, "nodes"); list != nullptr && list->is_array()) {
    nodes.reserve(list->size());
    for (auto& node : *list) nodes.push_back(std::move(node));
  }
  return nodes;
}

// Reads the frame's whole tree on the frame's own session, keeping the nodes of `role` when given.
asio::awaitable<FrameResult<NodeList>> whole_tree(const Page& page, const FrameRecord& record,
                                                  const std::optional<std::string>& role) {
  json::Value params{{"frameId", record.id}};
  auto answer = co_await cdp::send_command(page.connection, record.session, "Accessibility.getFullAXTree",
                                           std::move(params));
  if (!answer) co_return frames_error(answer.error());
  auto nodes = take_nodes(answer.value());
  // This browser command cannot filter by role, so the filter runs here; a node without a role
  // text is dropped as well.
  if (role) {
    std::erase_if(nodes, [&](const json::Value& node) {
      const auto* value = find_text_member(find_member(node, "role"), "value");
      return value == nullptr || *value != *role;
    });
  }
  co_return NodeList(std::move(nodes));
}

asio::awaitable<FrameResult<NodeList>> query_tree(const Page& page, json::Value params) {
  auto answer = co_await frame_command(page, "Accessibility.queryAXTree", std::move(params));
  if (!answer) co_return answer.error();
  co_return NodeList(take_nodes(answer.value()));
}

// The shared state of one role search.
struct Search {
  std::optional<ElementHandle> fallback;  // the first invisible element found
  // Shared by the frames of one pass: after 30 candidates tried in the first frame, the others
  // have 20 left together.
  std::size_t budget = kRoleResolutionBudget;
};

// Resolves candidates one after the other into elements of the frame's world: the first visible one,
// or nothing (filling the search's fallback with the first invisible one).
asio::awaitable<FrameResult<std::optional<ElementHandle>>> resolve_candidates(
    const std::vector<json::Value>& candidates, const std::optional<ElementHandle>& root, const Page& page,
    const FrameRecord& record, Search& search) {
  if (candidates.empty()) co_return std::nullopt;
  const auto world = co_await isolated_world(page, record.id, record.session);
  if (!world) co_return world.error();
  for (const auto& candidate : candidates) {
    if (search.budget == 0) break;
    // Spent before the call, so that a candidate that fails to resolve counts too and the number
    // of browser calls stays bounded.
    --search.budget;
    // The pointer is not null here, because `role_candidates` drops nodes without a
    // `backendDOMNodeId`.
    json::Value params{{"backendNodeId", *find_member(candidate, "backendDOMNodeId")},
                       {"executionContextId", world.value()}};
    const auto resolved =
        co_await cdp::send_command(page.connection, record.session, "DOM.resolveNode", std::move(params));
    if (!resolved) {
      // The world went away: the whole frame is gone; any other failure drops this candidate only.
      if (resolved.error().message().find("context") != std::string::npos) {
        co_return FrameError::command_gone(resolved.error());
      }
      continue;
    }
    const auto* object_id = find_text_member(find_member(resolved.value(), "object"), "objectId");
    if (object_id == nullptr) continue;
    std::optional<std::string> root_object_id;
    if (root) root_object_id = root->object_id;
    const auto visible = co_await check_element_visible(page, record, *object_id, std::move(root_object_id));
    if (!visible) co_return visible.error();
    // Without an answer about its visibility the candidate is passed over and does not become the
    // fallback either.
    if (!visible.value()) continue;
    if (*visible.value()) co_return element_handle(record, *object_id, /*visible=*/true);
    if (!search.fallback) search.fallback = element_handle(record, *object_id, /*visible=*/false);
  }
  co_return std::nullopt;
}

}  // namespace

std::string collapse_spaces(std::string_view text) {
  std::string collapsed;
  bool space = false;
  for (std::size_t at = 0; at < text.size();) {
    const auto decoded = text::decode_char(text, at);
    const auto piece = text.substr(at, decoded.length);
    at += decoded.length;
    if (text::is_white_space(decoded.value)) {
      // The space is only noted here and written before the next other character, so white space
      // at both ends disappears: "  Save \n as " gives "Save as".
      space = !collapsed.empty();
      continue;
    }
    if (space) collapsed += ' ';
    space = false;
    collapsed += piece;
  }
  return collapsed;
}

RoleCandidates role_candidates(std::vector<json::Value> nodes, const std::optional<std::string>& wanted,
                               bool exact) {
  RoleCandidates candidates;
  const auto lower_wanted = wanted ? text::to_lower(*wanted) : std::string();
  for (auto& node : nodes) {
    const auto* ignored = find_member(node, "ignored");
    // A node without a DOM node behind it could never be resolved into an element, and
    // `resolve_candidates` relies on the id being there.
    if ((ignored != nullptr && *ignored == true) || find_member(node, "backendDOMNodeId") == nullptr)
      continue;
    // With no name asked for, each remaining node counts as exact, so the partial pass has nothing
    // to try.
    if (!wanted) {
      candidates.exact.push_back(std::move(node));
      continue;
    }
    // A node without a name is compared as the empty text. For "Save", the name " Save " is exact,
    // "save" and "Autosave" are partial, and with `exact` those two are dropped.
    const auto* name = find_text_member(find_member(node, "name"), "value");
    const auto collapsed = collapse_spaces(name != nullptr ? std::string_view(*name) : std::string_view());
    if (collapsed == *wanted) {
      candidates.exact.push_back(std::move(node));
    } else if (!exact && text::to_lower(collapsed).find(lower_wanted) != std::string::npos) {
      candidates.partial.push_back(std::move(node));
    }
  }
  return candidates;
}

asio::awaitable<FrameResult<NodeList>> query_by_role(const Page& page, const FrameRecord& record,
                                                     std::optional<std::string> role,
                                                     std::optional<ElementHandle> root) {
  const bool own_session = record.session == page.session_id;
  // The whole-tree reading does not narrow to `root`; there the root only comes in later, with
  // each candidate's visibility check.
  if (!role || !own_session) co_return co_await whole_tree(page, record, role);
  if (root) {
    json::Value params{{"objectId", root->object_id}, {"role", *role}};
    co_return co_await query_tree(page, std::move(params));
  }
  if (record.session_root) {
    // Only the document node's own id is needed as the starting point of the query, so its
    // children are not asked for.
    json::Value shallow{{"depth", 0}};
    auto document = co_await frame_command(page, "DOM.getDocument", std::move(shallow));
    if (!document) co_return document.error();
    const auto* node = find_member(find_member(document.value(), "root"), "backendNodeId");
    json::Value params{{"backendNodeId", node != nullptr ? *node : json::Value()}, {"role", *role}};
    co_return co_await query_tree(page, std::move(params));
  }
  // This frame shares the page's session without being its root, so `DOM.getDocument` would give
  // another frame's document. The frame's own `document` is fetched as a remote object instead,
  // since the query needs a handle and not a copied value.
  auto document = co_await evaluate_in_frame(page, record, "document", /*return_by_value=*/false);
  if (!document) co_return document.error();
  const auto* object_id = find_text_member(find_member(document.value(), "result"), "objectId");
  // An empty optional means that there was no document to search; `find_by_role` then goes on to
  // the next frame.
  if (object_id == nullptr) co_return NodeList();
  json::Value params{{"objectId", *object_id}, {"role", *role}};
  co_return co_await query_tree(page, std::move(params));
}

asio::awaitable<FrameResult<std::optional<ElementHandle>>> find_by_role(const Page& page, FrameRange range,
                                                                        std::optional<ElementHandle> root,
                                                                        std::optional<std::string> role,
                                                                        std::optional<std::string> name,
                                                                        bool exact) {
  // Collapsed in the same way as the nodes' names, because `role_candidates` compares the two
  // texts as they are.
  const auto wanted = name ? std::optional(collapse_spaces(*name)) : std::nullopt;
  Search search;
  bool exact_seen = false;
  // The records are pointed to, not copied, so those of `range` must stay in place until the
  // second pass has ended.
  std::vector<std::pair<const FrameRecord*, std::vector<json::Value>>> deferred;

  // Whether a frame's outcome ends the search: a visible element or a failure. A gone frame forgets
  // its world and the search goes on.
  const auto settles = [&](FrameResult<std::optional<ElementHandle>>& outcome, const FrameRecord& record) {
    if (outcome) return outcome.value().has_value();
    if (!outcome.error().is_gone()) return true;
    forget_world(page, record.id);
    return false;
  };

  for (const auto& record : range) {
    auto nodes = co_await async::with_timeout(query_by_role(page, record, role, root), kRoleQueryTimeout);
    // Two layers: an empty outer value means that the time ran out, an inner error that the query
    // itself failed. A timeout is treated like a gone frame.
    if (!nodes || (!nodes.value() && nodes.value().error().is_gone())) {
      forget_world(page, record.id);
      continue;
    }
    if (!nodes.value()) co_return nodes.value().error();
    if (!nodes.value().value()) continue;
    auto candidates = role_candidates(std::move(*nodes.value().value()), wanted, exact);
    // Noted before anything is resolved, so that an exact name counts even if its element turns
    // out invisible or cannot be resolved.
    if (!candidates.exact.empty()) exact_seen = true;
    auto outcome = co_await resolve_candidates(candidates.exact, root, page, record, search);
    if (settles(outcome, record)) co_return outcome;
    deferred.emplace_back(&record, std::move(candidates.partial));
  }
  // An exact match in one frame rules out partial matches in all of them. The result is then the
  // first invisible element, or nothing when no candidate became an element.
  if (search.fallback || exact_seen) co_return search.fallback;

  // The exact pass may have used up the budget on candidates of frames it could not settle, so the
  // partial pass starts with a full one.
  search.budget = kRoleResolutionBudget;
  for (const auto& [record, partial] : deferred) {
    auto outcome = co_await resolve_candidates(partial, root, page, *record, search);
    if (settles(outcome, *record)) co_return outcome;
  }
  co_return search.fallback;
}

}  // namespace tav::runner::page
