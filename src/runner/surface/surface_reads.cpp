// Tables, clicks at a point, text, navigation and the snapshot of the surface.
#include <utility>

#include <fmt/format.h>

#include "base/json/members.h"
#include "base/url/url.h"
#include "desktop/protocol/request.h"
#include "runner/engine/run_control.h"
#include "runner/page/element_scripts.h"
#include "runner/page/event_log.h"
#include "runner/page/navigation_log.h"
#include "runner/page/page_commands.h"
#include "runner/page/run_pages.h"
#include "runner/proxy/host_policy.h"
#include "runner/surface/desktop_requests.h"
#include "runner/surface/internal/surface_parts.h"
#include "runner/surface/run_surface.h"

namespace tav::runner::surface {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

// How often a navigation that waits for its load looks at the run and the page.
constexpr auto kLoadPoll = std::chrono::milliseconds(100);

// The texts of a JSON array: other items become empty texts, and anything but an array no texts.
std::vector<std::string> text_list(const json::Value* value) {
  std::vector<std::string> texts;
  if (value == nullptr || !value->is_array()) return texts;
  for (const auto& item : *value) texts.push_back(item.is_string() ? item.get<std::string>() : std::string());
  return texts;
}

TableData read_table_answer(const json::Value& answer) {
  TableData table;
  table.headers = text_list(json::find_member(answer, "headers"));
  if (const auto* rows = json::find_member(answer, "rows"); rows != nullptr && rows->is_array()) {
    for (const auto& row : *rows) table.rows.push_back(text_list(&row));
  }
  return table;
}

asio::awaitable<api::StepResult<ReadTable>> page_table(const PageParts& surface, Clock::time_point deadline,
                                                       const api::ScriptSelector& selector) {
  auto page = surface_parts::current_page(surface);
  if (!page) co_return std::move(page).error();
  const auto gate = surface_parts::gate(surface);
  auto found = co_await page::wait_selector_state(*page.value(), selector, page::SelectorState::Visible,
                                                  deadline, gate);
  if (!found) {
    if (found.error().kind() == api::StepError::Kind::Fail) {
      co_return api::StepError::fail("no visible element matches " + api::selector_text(selector));
    }
    co_return std::move(found).error();
  }
  // A visible wait answers an element whenever it succeeds.
  const auto& element = *found.value();
  TAV_CO_TRY(auto answer,
             co_await page::element_call(*page.value(), element, page::page_functions::kReadTable));
  if (const auto* error = json::find_member(answer, "error"); error != nullptr && error->is_string()) {
    co_return api::StepError::error(error->get<std::string>());
  }
  co_return ReadTable{read_table_answer(answer), element.frame_label};
}

// Whether the page refused to be left since `mark` (a "beforeunload" dialog it was not allowed).
bool refused_since(const PageParts& surface, const page::Page& page, std::uint64_t mark) {
  return surface.events != nullptr &&
         page::dismissed_beforeunload_since(*surface.events, mark, page.state->index());
}

// Follows the navigation whose command the browser answered with `loader` until it completes: its
// own document, and the documents that its page then asks for before it has loaded, have loaded
// (see page/navigation_log.h). Another navigation's document ends it at once, as a failure: the
// previous page may have asked for one just before the command, and the browser can commit that one
// after the navigation's own, or drop the navigation's own for it.
asio::awaitable<api::StepResult<void>> wait_for_load(const PageParts& surface, const page::Page& page,
                                                     const page::WakeAll::Subscription& documents,
                                                     const std::string& loader, const std::string& href,
                                                     std::uint64_t mark) {
  using Outcome = page::NavigationLog::Outcome;
  const auto gate = surface_parts::gate(surface);
  page::NavigationLog::Course course{.loader = loader, .answered_at = page.state->navigations().mark()};
  while (true) {
    if (gate.expired()) co_return api::StepError::stopped();
    if (refused_since(surface, page, mark)) {
      page.state->loading.store(false);
      co_return api::StepError::fail("navigation cancelled by beforeunload");
    }
    if (page.state->closed.load())
      co_return api::StepError::fail(fmt::format("page {} closed", page.state->index()));
    const auto fare = page.state->navigations().follow(course);
    switch (fare.outcome) {
      case Outcome::Complete:
        co_return tav::ok();
      case Outcome::Interrupted:
        co_return api::StepError::fail(fmt::format(
            "navigation to {} was interrupted by another navigation to {}", href, fare.other_url));
      case Outcome::Pending:
        break;
    }
    co_await page::wait_woken(*gate.clock, documents, kLoadPoll);
  }
}

// "scheme://" at the very start (no blank, tab or line break before or inside it): such a text is
// parsed the same with or without a base.
bool has_scheme_and_authority(std::string_view text) {
  const auto colon = text.find("://");
  if (colon == std::string_view::npos || colon == 0) return false;
  if (!((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z'))) return false;
  for (const char c : text.substr(0, colon)) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

asio::awaitable<api::StepResult<void>> navigate_page(const PageParts& surface, std::string target) {
  auto page_handle = surface_parts::current_page(surface);
  if (!page_handle) co_return std::move(page_handle).error();
  const page::Page& page = *page_handle.value();
  // An address with a scheme and "//" resolves to itself against any base, so the page's own address
  // is read only for the others: one round trip less before most navigations, the start page's too.
  std::optional<Result<url::Url>> resolved;
  if (has_scheme_and_authority(target)) {
    resolved.emplace(url::parse(target));
  } else {
    const auto current = co_await page_url(page);
    const std::string current_url = current ? current.value() : std::string();
    auto base = url::parse(current_url);
    resolved.emplace(base ? url::parse(target, &base.value()) : url::parse(target));
    if (!*resolved && base) resolved.emplace(url::parse(target));
  }
  if (!*resolved) co_return api::StepError::error(url::invalid_url(target, resolved->error()).text());
  const auto& address = resolved->value();
  const std::vector<std::string> no_hosts;
  const auto& allowed = surface.allowed_hosts != nullptr ? *surface.allowed_hosts : no_hosts;
  if (!proxy::url_allowed(allowed, address.href())) {
    const auto host = proxy::url_host(address.href());
    if (surface.control != nullptr) {
      surface.control->fail(
          engine::RunFailure{fmt::format("host guard: navigation to {} is outside allowHosts", host),
                             std::nullopt, false, api::RunOutcome::Error});
    }
    co_return api::StepError::stopped();
  }
  // The document subscription and the event mark come before the flag, so that neither a commit, a
  // load nor a dialog that follows the command can slip past the wait.
  const auto documents = page.state->subscribe_documents();
  const std::uint64_t mark = surface.events != nullptr ? surface.events->sequence.load() : 0;
  page.state->loading.store(true);
  json::Value params{{"url", address.href()}};
  TAV_CO_TRY(auto answer, co_await page::page_call(page, "Page.navigate", std::move(params)));
  if (refused_since(surface, page, mark)) {
    page.state->loading.store(false);
    co_return api::StepError::fail("navigation cancelled by beforeunload");
  }
  if (const auto* error_text = json::find_member(answer, "errorText");
      error_text != nullptr && error_text->is_string()) {
    page.state->loading.store(false);
    if (surface.control != nullptr && surface.control->failure()) co_return api::StepError::stopped();
    co_return api::StepError::fail(fmt::format("navigation to {} failed: {}", address.href(),
                                               error_text->get_ref<const std::string&>()));
  }
  const auto loader = json::optional_text(answer, "loaderId");
  if (!loader || loader->empty()) {
    // The same document: nothing is going to load.
    page.state->loading.store(false);
    co_return tav::ok();
  }
  co_return co_await wait_for_load(surface, page, documents, *loader, address.href(), mark);
}

api::StepError image_table_refusal(const api::ScriptSelector& selector) {
  return api::StepError::error(api::selector_text(selector) +
                               " is an image template selector and cannot be read as a table");
}

// The page the checkpoints read: the run's current open page.
api::StepResult<std::shared_ptr<page::Page>> open_page(const PageParts& parts) {
  if (!parts.pages) return api::StepError::error("app.expectUrl is for browser tests");
  auto current = page::current_page(*parts.pages);
  if (!current) return api::StepError::error("no page is open");
  return current->page;
}

}  // namespace

asio::awaitable<api::StepResult<ReadTable>> PageSurface::read_table(
    Clock::time_point deadline, const api::ScriptSelector& selector) const {
  if (auto fits = check_selector(selector); !fits) co_return std::move(fits).error();
  if (std::holds_alternative<api::ImageTemplate>(selector.form)) co_return image_table_refusal(selector);
  co_return co_await page_table(parts_, deadline, selector);
}

asio::awaitable<api::StepResult<ReadTable>> DesktopSurface::read_table(
    Clock::time_point /*deadline*/, const api::ScriptSelector& selector) const {
  if (auto fits = check_selector(selector); !fits) co_return std::move(fits).error();
  if (std::holds_alternative<api::ImageTemplate>(selector.form)) co_return image_table_refusal(selector);
  TAV_CO_TRY(auto table, co_await surface_parts::desktop_table(parts_, selector));
  co_return ReadTable{std::move(table), std::nullopt};
}

asio::awaitable<api::StepResult<void>> DesktopSurface::click_at(double x, double y, std::uint32_t count,
                                                                api::MouseButton button) const {
  co_return co_await surface_parts::desktop_click_at(parts_, x, y, count, button);
}

asio::awaitable<api::StepResult<void>> PageSurface::click_at(double x, double y, std::uint32_t count,
                                                             api::MouseButton button) const {
  auto page = surface_parts::current_page(parts_);
  if (!page) co_return std::move(page).error();
  TAV_CO_TRY(co_await page::mouse_move(*page.value(), x, y));
  co_return co_await mouse_click(*page.value(), x, y, button, count);
}

asio::awaitable<api::StepResult<api::ReceivedText>> DesktopSurface::read_text(
    const std::optional<Located>& located) const {
  std::optional<desktop::protocol::Element> target;
  if (located) {
    const auto* element = std::get_if<desktop::protocol::Element>(&*located);
    if (element == nullptr) co_return surface_parts::other_target();
    target = *element;
  }
  TAV_CO_TRY(auto text, co_await surface_parts::desktop_text(parts_, target));
  co_return api::ReceivedText{.text = std::move(text)};
}

asio::awaitable<api::StepResult<api::ReceivedText>> PageSurface::read_text(
    const std::optional<Located>& located) const {
  auto page = surface_parts::current_page(parts_);
  if (!page) co_return std::move(page).error();
  if (!located) {
    TAV_CO_TRY(auto text, co_await page_text(*page.value()));
    co_return api::ReceivedText{.text = std::move(text)};
  }
  const auto* element = std::get_if<page::ElementHandle>(&*located);
  if (element == nullptr) co_return surface_parts::other_target();
  co_return co_await element_text(*page.value(), *element);
}

asio::awaitable<api::StepResult<void>> PageSurface::navigate(std::string url) const {
  co_return co_await navigate_page(parts_, std::move(url));
}

asio::awaitable<api::StepResult<void>> DesktopSurface::navigate(std::string /*url*/) const {
  co_return api::StepError::error("app.navigate is for browser tests");
}

asio::awaitable<api::StepResult<std::string>> PageSurface::current_url() const {
  auto page = open_page(parts_);
  if (!page) co_return std::move(page).error();
  co_return co_await page_url(*page.value());
}

asio::awaitable<api::StepResult<std::string>> DesktopSurface::current_url() const {
  co_return api::StepError::error("app.expectUrl is for browser tests");
}

asio::awaitable<api::StepResult<ValueReading>> PageSurface::read_value(
    const Located& located, const ExpectedValue& /*expected*/) const {
  const auto* element = std::get_if<page::ElementHandle>(&located);
  if (element == nullptr) co_return surface_parts::other_target();
  auto page = open_page(parts_);
  if (!page) co_return std::move(page).error();
  TAV_CO_TRY(auto answer, co_await page::element_call(*page.value(), *element, kReadValueFunction));
  co_return value_reading_from_page(answer);
}

// A desktop read never fails: what the worker cannot tell is taken from the element's own fields.
asio::awaitable<api::StepResult<ValueReading>> DesktopSurface::read_value(
    const Located& located, const ExpectedValue& expected) const {
  const auto* element = std::get_if<desktop::protocol::Element>(&located);
  if (element == nullptr) co_return surface_parts::other_target();
  if (!parts_.run) co_return api::StepError::error("desktop: the run has no desktop");
  if (reads_desktop_checked_state(*element, expected)) {
    std::optional<desktop::protocol::Acted> acted;
    // Without a click, `check` only reports the state and leaves the element as it is.
    desktop::protocol::Op op = desktop::protocol::op::Check{element->id, /*checked=*/false, /*click=*/false};
    auto answer = co_await desktop_act(std::move(op), *parts_.run);
    if (answer) acted = std::move(answer).value();
    if (const auto state = desktop_checked_state(acted, *element))
      co_return ValueReading(CheckedReading{*state});
  }
  if (element->value) co_return ValueReading(TextReading{*element->value});
  const std::optional<desktop::protocol::Element> target = *element;
  auto text = co_await desktop_read_text(*parts_.run, target);
  if (text) co_return ValueReading(TextReading{std::move(text).value()});
  co_return ValueReading(TextReading{element->name});
}

}  // namespace tav::runner::surface
