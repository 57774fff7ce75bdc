/*
 * Finds the browser's backend node id for a field and notes it, with its session, on the page's
 * state. One entry point starts from an element already resolved, the other first asks the page
 * which element has the focus; both then go through described_backend_node. Each command has its
 * own time bound, and a late, failed or unexpected answer leaves the field unnoted without
 * reporting an error.
 */
#include "runner/page/secret_fields.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "base/async/timeout.h"
#include "base/json/members.h"
#include "runner/cdp/connection.h"
#include "runner/page/page_state.h"

namespace tav::runner::page {

namespace asio = boost::asio;

namespace {

// The element that has the focus, in the main world of the page's main frame. Released with its
// group once it is described.
constexpr std::string_view kFocusedElement =
    "(() => { let e = document.activeElement; for (let i = 0; e && i < 64; i++) {"
    " const inner = e.shadowRoot ? e.shadowRoot.activeElement"
    " : (e.contentDocument ? e.contentDocument.activeElement : null);"
    " if (!inner || inner === e) break; e = inner; } return e; })()";
// Naming a group lets one command release whatever the focus query handed out.
constexpr std::string_view kFocusedGroup = "tavolin-secret-field";

// The object id stops working once its group is released, while the backend node id still names
// the node, so that is what gets noted.
asio::awaitable<std::optional<std::int64_t>> described_backend_node(const Page& page, std::string session,
                                                                    std::string object_id) {
  json::Value params{{"objectId", std::move(object_id)}};
  auto described = co_await async::with_timeout(
      cdp::send_command(page.connection, std::move(session), "DOM.describeNode", std::move(params)),
      kSecretFieldBound);
  // The first test catches the time-out, the second a command that came back with an error.
  if (!described || !described.value()) co_return std::nullopt;
  const json::Value* node = json::find_member(described.value().value(), "node");
  const json::Value* id = json::find_member(node, "backendNodeId");
  if (id == nullptr || !id->is_number_integer()) co_return std::nullopt;
  co_return id->get<std::int64_t>();
}

}  // namespace

asio::awaitable<void> note_secret_field(const Page& page, const ElementHandle& element) {
  if (page.state == nullptr) co_return;
  // The element's own session is used, since an object id is valid only in the session that gave
  // it, and a frame's session may differ from the page's.
  const auto id = co_await described_backend_node(page, element.session_id, element.object_id);
  if (id) page.state->note_secret_field({element.session_id, *id});
}

// Up to three commands run one after another, so with 5 s for each this can take about 15 s.
asio::awaitable<void> note_focused_secret_field(const Page& page) {
  if (page.state == nullptr) co_return;
  json::Value params{{"expression", std::string(kFocusedElement)},
                     {"objectGroup", std::string(kFocusedGroup)},
                     {"returnByValue", false}};
  auto focused = co_await async::with_timeout(
      cdp::send_command(page.connection, page.session_id, "Runtime.evaluate", std::move(params)),
      kSecretFieldBound);
  if (!focused || !focused.value()) co_return;
  const json::Value* result = json::find_member(focused.value().value(), "result");
  const json::Value* object_id = json::find_member(result, "objectId");
  // When nothing has the focus the result is null and has no object id; the group is still
  // released below.
  if (object_id != nullptr && object_id->is_string()) {
    const auto id = co_await described_backend_node(page, page.session_id, object_id->get<std::string>());
    if (id) page.state->note_secret_field({page.session_id, *id});
  }
  json::Value release{{"objectGroup", std::string(kFocusedGroup)}};
  (void)co_await async::with_timeout(
      cdp::send_command(page.connection, page.session_id, "Runtime.releaseObjectGroup", std::move(release)),
      kSecretFieldBound);
}

}  // namespace tav::runner::page
