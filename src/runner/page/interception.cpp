/*
 * Prepares newly attached DevTools sessions and answers their paused requests and authentication
 * challenges. Preparation awaits interception and auto-attach first, then sends the command list
 * that ends by resuming the target, alongside the emulation settings. From then on the two
 * handlers turn each event into one answering command sent with `send_nowait`, as the browser
 * holds the request until it comes. Both take the run's shared state from `PageLoop`: the host
 * list, the gate that fails the run and the set of challenges already answered.
 */
#include "runner/page/interception.h"

#include <algorithm>
#include <utility>

#include "base/async/race.h"
#include "base/json/members.h"
#include "runner/api/value_conversions.h"
#include "runner/page/event_log.h"
#include "runner/page/page_event_loop.h"
#include "runner/page/session_setup.h"
#include "runner/proxy/host_policy.h"

namespace tav::runner::page {
namespace {

namespace asio = boost::asio;

// Folds only A to Z, so the result does not depend on the process locale. Texts of different
// lengths compare unequal, because `std::equal` gets both ends.
bool equals_ignoring_ascii_case(std::string_view left, std::string_view right) {
  return std::equal(left.begin(), left.end(), right.begin(), right.end(), [](char a, char b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(a) == lower(b);
  });
}

// The prepared list goes out in order without waiting; its last command's answer means the browser
// has handled every one before it on that session.
asio::awaitable<void> send_command_list(std::shared_ptr<cdp::CdpConnection> connection,
                                        std::string session_id,
                                        std::vector<std::pair<std::string, json::Value>> commands) {
  for (std::size_t i = 0; i + 1 < commands.size(); ++i) {
    connection->send_nowait(session_id, commands[i].first, commands[i].second);
  }
  // `back()` needs a non-empty list; `child_target_commands` guarantees one, since it adds its
  // last command unconditionally.
  auto& last = commands.back();
  [[maybe_unused]] auto answered =
      co_await cdp::send_command(connection, session_id, std::move(last.first), std::move(last.second));
}

}  // namespace

json::Value auto_attach_params() {
  // `waitForDebuggerOnStart` holds a new child until it gets "Runtime.runIfWaitingForDebugger";
  // `flatten` lets its session share this connection, told apart by session id.
  return json::Value{{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}};
}

std::vector<std::pair<std::string, json::Value>> child_target_commands(std::string_view type, bool capture,
                                                                       bool as_page) {
  // For example, an "iframe" without capture gets six commands: Network, two for Page, DOM,
  // Accessibility and the resume. A worker with capture gets four: Runtime, Log, Network and the
  // resume.
  const std::string_view effective = as_page ? "page" : type;
  std::vector<std::pair<std::string, json::Value>> commands;
  const auto add = [&](std::string method, json::Value params = json::Value::object()) {
    commands.emplace_back(std::move(method), std::move(params));
  };
  if (capture) {
    add("Runtime.enable");
    add("Log.enable");
  }
  add("Network.enable");
  if (effective == "page" || effective == "iframe") {
    add("Page.enable");
    add("Page.setInterceptFileChooserDialog", {{"enabled", true}});
  }
  if (effective == "page") add("Page.setLifecycleEventsEnabled", {{"enabled", true}});
  if (effective == "page" || effective == "iframe") {
    add("DOM.enable");
    add("Accessibility.enable");
  }
  // This releases the target, so a domain enabled after it could miss the first events of the
  // target's code.
  add("Runtime.runIfWaitingForDebugger");
  return commands;
}

// The strings and pointers come by value because the coroutine outlives the call that creates it:
// its frame must own them across every suspension.
asio::awaitable<void> attach_child_target(std::string session_id, std::string type,
                                          std::shared_ptr<cdp::CdpConnection> connection,
                                          std::shared_ptr<const BrowserSettings> settings, bool capture,
                                          bool as_page, std::shared_ptr<PageState> adopted) {
  [[maybe_unused]] auto fetch =
      co_await cdp::send_command(connection, session_id, "Fetch.enable", fetch_enable_params());
  // Awaited before the target is resumed, so that children its code creates are held for
  // preparation too.
  [[maybe_unused]] auto attach =
      co_await cdp::send_command(connection, session_id, "Target.setAutoAttach", auto_attach_params());
  const bool is_page = as_page || type == "page";
  auto commands = child_target_commands(type, capture, as_page);
  auto sending = send_command_list(connection, session_id, std::move(commands));
  auto emulating = apply_emulation(connection, session_id, *settings, is_page);
  [[maybe_unused]] auto done = co_await async::together(std::move(sending), std::move(emulating));
  // Error answers to the commands above are not looked at, so they do not keep the flag from being
  // set. `adopted` may be null.
  if (adopted) adopted->ready.store(true);
}

std::optional<json::Value> accept_language_override(const json::Value& headers, std::string_view locale) {
  if (!headers.is_object()) return std::nullopt;
  // The first Accept-Language header in key order decides whether anything changes.
  const json::Value* language = nullptr;
  for (const auto& [name, value] : headers.items()) {
    if (!equals_ignoring_ascii_case(name, "accept-language")) continue;
    language = &value;
    break;
  }
  if (language == nullptr) return std::nullopt;
  // The comparison is exact: with the locale "de-DE", a header "de-DE" needs no change, while
  // "de-DE,de;q=0.9" does. A value that is not a string counts as different, and is tested first
  // because `get_ref` throws on a type mismatch.
  if (language->is_string() && language->get_ref<const std::string&>() == locale) return std::nullopt;
  // The list carries the request's other headers as well, because "Fetch.continueRequest" replaces
  // the whole set with what it is given.
  json::Value list = json::Value::array();
  for (auto& header : api::request_header_list(headers, locale)) list.push_back(std::move(header));
  return list;
}

void handle_request_paused(PageLoop& loop, PageState& state, const cdp::CdpEvent& event) {
  const auto* request_member = json::find_member(event.params, "requestId");
  // Kept as the JSON value it came as, to be sent back unchanged; a missing id becomes null.
  const json::Value request_id = request_member != nullptr ? *request_member : json::Value();
  const auto& request = json::value_at(event.params, "/request");
  const std::string url = json::text_or_empty(request, "url");
  const bool allowed = proxy::url_allowed(*loop.allowed_hosts, url);
  if (!allowed) {
    const std::string host = proxy::url_host(url);
    const auto resource_type = json::optional_text(event.params, "resourceType");
    const auto frame_id = json::optional_text(event.params, "frameId");
    const bool document = resource_type == "Document";
    // A refused document in one of `document_frames` fails the run. Any other refusal only notes
    // the host, and a document in another frame is also entered in `blocked_frames`, where a later
    // refusal replaces the earlier one. The request itself is failed further down in both cases.
    if (document && frame_id && loop.document_frames.contains(*frame_id)) {
      loop.gate->fail("host guard: navigation to " + host + " is outside allowHosts (" + url + ")");
    } else {
      if (loop.gate->note) loop.gate->note(host);
      if (document && frame_id) {
        auto frames = state.frames();
        frames->blocked_frames.insert_or_assign(*frame_id, BlockedFrame{host, url});
        ++frames->frame_generation;
      }
    }
    const auto network_id = json::optional_text(event.params, "networkId");
    const std::string method = json::optional_text(request, "method").value_or("GET");
    // The event log entry needs a network id; the capture record below is made without one too.
    if (network_id)
      mark_request_blocked(*loop.events, event.session_id, network_id, url, method, state.index());
    if (const auto& capture = state.capture()) {
      capture->lock()->record_blocked_request(event.session_id, network_id, url, method,
                                              resource_type.value_or("Other"));
    }
    loop.connection->send_nowait(event.session_id, "Fetch.failRequest",
                                 {{"requestId", request_id}, {"errorReason", "BlockedByClient"}});
    return;
  }
  json::Value params{{"requestId", request_id}};
  // Without an override `params` holds only the request id, and the browser sends its own headers.
  if (auto headers = accept_language_override(json::value_at(request, "/headers"), loop.settings->locale)) {
    params["headers"] = std::move(*headers);
  }
  loop.connection->send_nowait(event.session_id, "Fetch.continueRequest", params);
}

bool auth_applies(const BrowserSettings& settings, std::string_view source, std::string_view scheme,
                  std::string_view host) {
  // A challenge without a `source` arrives as the empty text and is turned down here as well.
  if (source != "Server") return false;
  if (!equals_ignoring_ascii_case(scheme, "basic") && !equals_ignoring_ascii_case(scheme, "digest"))
    return false;
  return proxy::host_allowed(settings.auth_hosts, host);
}

void handle_auth_required(PageLoop& loop, PageState& state, const cdp::CdpEvent& event) {
  const std::string request_id = json::text_or_empty(event.params, "requestId");
  const auto& challenge = json::value_at(event.params, "/authChallenge");
  const std::string host = proxy::url_host(json::text_or_empty(challenge, "origin"));
  // Cancelling is the default: every path below that does not replace `response` cancels,
  // including the one that fails the run.
  json::Value response{{"response", "CancelAuth"}};
  const BrowserSettings& settings = *loop.settings;
  if (settings.http_auth != HttpAuthState::Absent &&
      auth_applies(settings, json::text_or_empty(challenge, "source"),
                   json::text_or_empty(challenge, "scheme"), host)) {
    // The key pairs session and request, so equal request ids in two sessions stay apart. `second`
    // is false when the pair was already entered, which means the answer given then did not
    // satisfy the server.
    const bool first = loop.answered_auth.emplace(event.session_id, request_id).second;
    if (!first) {
      if (const auto& capture = state.capture()) {
        // Page index 0 is recorded as no page number; other indexes are passed on as they are.
        const auto page = state.index() == 0 ? std::nullopt : std::optional<std::uint64_t>(state.index());
        capture->lock()->add_console_record(page, capture::ConsoleLevel::Warning,
                                            "http auth rejected by " + host, "runner");
      }
    } else if (settings.http_auth == HttpAuthState::Unusable) {
      // `password_or_message` has two meanings: the message to report in the `Unusable` state, the
      // password in the branch below. Test `http_auth` before reading it.
      loop.gate->fail("http auth: " + settings.password_or_message);
    } else {
      response = json::Value{{"response", "ProvideCredentials"},
                             {"username", settings.user},
                             {"password", settings.password_or_message}};
    }
  }
  loop.connection->send_nowait(event.session_id, "Fetch.continueWithAuth",
                               {{"requestId", request_id}, {"authChallengeResponse", response}});
}

}  // namespace tav::runner::page
