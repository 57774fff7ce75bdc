// Locating, waiting, describing and settling: the operations every element step starts from.
#include "runner/surface/run_surface.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "base/async/blocking.h"
#include "base/async/sleep.h"
#include "base/encoding.h"
#include "base/json/members.h"
#include "runner/api/test_file.h"
#include "runner/api/wait_tries.h"
#include "runner/cdp/connection.h"
#include "runner/engine/run_control.h"
#include "runner/image/compare.h"
#include "runner/page/element_scripts.h"
#include "runner/page/page_commands.h"
#include "runner/surface/internal/surface_parts.h"

namespace tav::runner::surface {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

// The pause between two looks of a desktop wait, and the longest one of an image-template wait.
constexpr auto kDesktopPoll = std::chrono::milliseconds(150);
constexpr auto kImagePoll = std::chrono::milliseconds(150);
// The pause after an input on the desktop.
constexpr auto kDesktopSettle = std::chrono::milliseconds(250);

// The device scale of the page's screenshots: anything but a finite number above 0 counts as 1.
asio::awaitable<double> device_scale(const page::Page& page) {
  // The script's "|| 1" already replaces 0 and undefined; a failed evaluation or an answer that is
  // no number is caught below.
  const auto answer = co_await page::page_evaluate(page, "window.devicePixelRatio || 1");
  if (!answer || !answer.value().is_number()) co_return 1.0;
  const auto scale = answer.value().get<double>();
  // A page can redefine the property, so even a number is checked: 1.5 stays 1.5, while -2 becomes
  // 1.0.
  co_return std::isfinite(scale) && scale > 0 ? scale : 1.0;
}

// Built as a fail, not an error: the looks themselves worked, the state just never came. The time
// in the text runs from the start to the deadline, not to the end of the last look.
api::StepError wait_timed_out(const api::ScriptSelector& selector, WantedState state, Clock::time_point start,
                              Clock::time_point deadline) {
  return api::StepError::fail(fmt::format("{} did not become {} within {}", api::selector_text(selector),
                                          wanted_state_name(state), page::waited_seconds(start, deadline)));
}

// Whether a look that found `found` (with its visible flag) ends a wait for `state`.
bool satisfies(WantedState state, bool found, bool visible) {
  // An element that is found but not visible ends a wait for Present and one for Hidden, but not
  // one for Visible. One that is not found ends only a wait for Hidden.
  switch (state) {
    case WantedState::Visible:
      return found && visible;
    case WantedState::Present:
      return found;
    case WantedState::Hidden:
      return !found || !visible;
  }
  // Reached only by a value outside the three enumerators; such a wait is never satisfied and runs
  // into its deadline.
  return false;
}

// Looks again and again until the state holds, a look fails or the deadline passes. The types
// nest: an empty outer optional means "look again", a Seen ends the wait, and an empty Located
// inside a Seen means that it ended without an element.
asio::awaitable<api::StepResult<std::optional<Located>>> wait_desktop(const DesktopParts& surface,
                                                                      Clock::time_point deadline,
                                                                      const api::ScriptSelector& selector,
                                                                      WantedState state) {
  using Seen = api::StepResult<std::optional<Located>>;
  const time::Clock& clock = surface_parts::desktop_clock(surface);
  const auto start = clock.monotonic_now();
  // Captures by reference, which holds because both the lambda and what it refers to stay in this
  // frame until poll_until has finished.
  auto look = [&]() -> asio::awaitable<std::optional<Seen>> {
    // Asked before each search, so a run that has ended is noticed at the next look instead of at
    // the wait's deadline.
    if (surface_parts::desktop_expired(surface)) co_return Seen(api::StepError::stopped());
    auto found = co_await surface_parts::desktop_find(surface, selector);
    // An error of the search ends the wait at once; only an unsatisfied state is tried again.
    if (!found) co_return Seen(std::move(found).error());
    auto& element = found.value();
    if (!satisfies(state, element.has_value(), element.has_value() && element->visible))
      co_return std::nullopt;
    // Only a wait for Hidden gets here without an element. When the element exists but is not
    // visible, that same wait returns it.
    if (!element) co_return Seen(std::optional<Located>());
    co_return Seen(std::optional<Located>(std::move(*element)));
  };
  auto seen = co_await async::poll_until(clock, deadline, kDesktopPoll, look);
  // A value is the look that ended the wait, be it a success or an error; none means that the
  // deadline came first.
  if (seen) co_return std::move(*seen);
  co_return wait_timed_out(selector, state, start, deadline);
}

// Translates the surface's states into those of the page layer, where Present is called Attached.
page::SelectorState page_state_of(WantedState state) {
  switch (state) {
    case WantedState::Visible:
      return page::SelectorState::Visible;
    case WantedState::Present:
      return page::SelectorState::Attached;
    case WantedState::Hidden:
      return page::SelectorState::Hidden;
  }
  return page::SelectorState::Visible;
}

// Joins two readings: the tag and text from a function run on the element, and the role and name
// from the accessibility tree. The first must succeed; the second may fail.
asio::awaitable<api::StepResult<ElementInfo>> describe_page_element(const page::Page& page,
                                                                    const page::ElementHandle& element,
                                                                    const api::ScriptSelector& selector) {
  TAV_CO_TRY(auto described,
             co_await page::element_call(page, element, page::page_functions::kElementDescribe));
  // Without fetchRelatives set to false the answer would also bring nodes around the element,
  // while only its own is wanted.
  json::Value params{{"objectId", element.object_id}, {"fetchRelatives", false}};
  // Sent on the element's own session, because an objectId means something only in the session
  // that issued it.
  const auto tree = co_await cdp::send_command(page.connection, element.session_id,
                                               "Accessibility.getPartialAXTree", std::move(params));
  json::Value info = json::Value::object();
  // A description without a tag still gets the key, with null as its value. The text is split: its
  // characters go into the description, its end travels beside it in text_end.
  const auto* tag = json::find_member(described, "tag");
  api::ReceivedText text = page::received_text(described, "text");
  info["tag"] = tag != nullptr ? *tag : json::Value();
  info["text"] = std::move(text.text);
  // A failed accessibility query only blanks the role and the name.
  const json::Value none;
  // Only the first node is read. After a failed query, or when there is no array or an empty one,
  // the references fall back to `none`, which therefore has to outlive them.
  const auto& nodes = tree ? json::value_at(tree.value(), "/nodes") : none;
  const auto& node = nodes.is_array() && !nodes.empty() ? nodes.front() : none;
  info["role"] = json::value_at(node, "/role/value");
  info["name"] = json::value_at(node, "/name/value");
  info["visible"] = element.visible;
  // The key is left out, not set to null, for an element without a frame label.
  if (element.frame_label) info["frame"] = *element.frame_label;
  info["selector"] = api::script_selector_to_json(selector);
  co_return ElementInfo{.description = std::move(info), .text_end = text.end};
}

// Sets the flag when the step that owns a search ends, however it ends.
struct StopSearchOnExit {
  // Shares ownership of the flag, since the search on the pool may still read it after the step
  // and this guard are gone.
  explicit StopSearchOnExit(std::shared_ptr<std::atomic<bool>> flag) : stop(std::move(flag)) {}
  // A copy would set the flag in its own destructor and could stop a search that the step still
  // waits for.
  StopSearchOnExit(const StopSearchOnExit&) = delete;
  StopSearchOnExit& operator=(const StopSearchOnExit&) = delete;
  // Runs on each early return and also when the coroutine's frame is destroyed while suspended.
  // After a finished search the store changes nothing.
  ~StopSearchOnExit() { stop->store(true); }
  std::shared_ptr<std::atomic<bool>> stop;
};

}  // namespace

namespace surface_parts {

// One look for a template in a fresh screenshot, for both targets: surface.screenshot supplies the
// picture of whichever surface is passed. No match is a success with an empty Located, so that a
// wait can tell it from an error.
asio::awaitable<api::StepResult<std::optional<Located>>> locate_image(const RunSurface& surface,
                                                                      const api::ImageTemplate& image,
                                                                      const TestFiles& files) {
  // Looked up before the screenshot, so an unknown template name costs no picture.
  auto templ = api::test_file_lookup(files, image.image);
  if (!templ) co_return api::StepError::error(templ.error().text());
  TAV_CO_TRY(auto bytes, co_await surface.screenshot(ScreenshotFormat::png()));
  // Decoding and searching are CPU work of up to the search's work bound: they run on the blocking
  // pool, off the runtime's threads. When this step ends first (its wait's deadline, the run's
  // deadline or a stop), the search is told to stop and its result is dropped.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  // Needs a name: an unnamed guard would be destroyed at the end of this statement and would stop
  // the search before it began.
  const StopSearchOnExit stop_on_exit{stop};
  // The job owns all it uses, by move or by copy, and refers to nothing in this frame, because it
  // can still be running after the step has ended.
  auto search = [bytes = std::move(bytes), templ = std::move(templ).value(), threshold = image.threshold,
                 stop]() -> Result<std::optional<image::TemplateMatch>> {
    auto screenshot = image::decode_png(bytes);
    // The prefix separates a picture that could not be decoded from an error of the search itself.
    if (!screenshot) return make_error("screenshot: {}", screenshot.error().text());
    return image::find_template(screenshot.value(), templ, threshold, stop.get());
  };
  auto searched = co_await async::run_blocking(std::move(search));
  // Three layers are opened in turn: no outcome from the pool counts as a stop, a failed Result is
  // an error, and an empty optional inside it means that nothing matched.
  if (!searched) co_return api::StepError::stopped();
  auto found = std::move(*searched);
  if (!found) co_return api::StepError::error(found.error().text());
  if (!found.value()) co_return std::optional<Located>();
  const auto& match = *found.value();
  // Place and size are pixels of the screenshot. The closing 1.0 is the scale, which
  // PageSurface::locate replaces with the page's device scale and the desktop leaves as it is.
  co_return std::optional<Located>(
      ImageMatch{image.image, match.score, match.x, match.y, match.width, match.height, 1.0});
}

// The template wait of both targets: each hands in its own clock and its own test for an expired
// run. The looks go through surface.locate, so every one takes a new screenshot and fills in the
// match as a plain locate would.
asio::awaitable<api::StepResult<std::optional<Located>>> wait_image(
    const RunSurface& surface, std::function<bool()> expired, const time::Clock& clock,
    Clock::time_point deadline, const api::ScriptSelector& selector, WantedState state,
    const TestFiles& files) {
  using Seen = api::StepResult<std::optional<Located>>;
  const auto start = clock.monotonic_now();
  auto look = [&]() -> asio::awaitable<std::optional<Seen>> {
    if (expired()) co_return Seen(api::StepError::stopped());
    auto located = co_await surface.locate(selector, files);
    if (!located) co_return Seen(std::move(located).error());
    const bool found = located.value().has_value();
    // A template found in the picture is by that fact visible, hence the fixed true. Visible and
    // Present thus mean the same for a template, and Hidden holds only when nothing matches.
    if (satisfies(state, found, true)) co_return Seen(std::move(located).value());
    co_return std::nullopt;
  };
  auto seen = co_await api::poll_tries(clock, deadline, kImagePoll, look);
  if (seen) co_return std::move(*seen);
  // Reached when no look settled the wait before the deadline; a look's own error has been
  // returned above.
  co_return wait_timed_out(selector, state, start, deadline);
}

// Gives a match the same keys as a page element's description, with a null role and an empty text,
// and adds the score and the rectangle. The numbers are screenshot pixels; the match's scale is
// not applied to them.
json::Value describe_image(const ImageMatch& match, const api::ScriptSelector& selector) {
  json::Value info{{"height", match.height}, {"name", match.name}, {"role", nullptr}, {"score", match.score},
                   {"tag", "image"},         {"text", ""},         {"visible", true}, {"width", match.width},
                   {"x", match.x},           {"y", match.y}};
  info["selector"] = api::script_selector_to_json(selector);
  return info;
}

// Hands out shared ownership, copied under the lock, so the page object stays alive for the caller
// even if the list changes afterwards.
api::StepResult<std::shared_ptr<page::Page>> current_page(const PageParts& surface) {
  if (surface.pages == nullptr) return api::StepError::error("browser: the run has no page");
  auto list = surface.pages->lock();
  // Covers an empty list as well as an index left past the end, both of which would otherwise be
  // read out of bounds.
  if (list->current >= list->pages.size()) return api::StepError::error("browser: the run has no page");
  return list->pages[list->current];
}

// A surface without a control still gets a gate, so waits can use its clock and its expired test
// without a special case.
api::RunGate gate(const PageParts& surface) {
  return surface.control != nullptr ? surface.control->gate() : engine::gate_without_run();
}

// For a Located whose held kind does not belong to the surface asked, such as a desktop element
// handed to a page.
api::StepError other_target() { return api::StepError::error("element of another target"); }

api::StepResult<std::vector<std::uint8_t>> screenshot_bytes(const json::Value& answer) {
  const auto* data = json::find_member(answer, "data");
  std::string_view text;
  // The view points into the answer's own string and avoids a copy of the encoded picture; it is
  // used only while the answer is alive.
  if (data != nullptr && data->is_string()) text = data->get_ref<const std::string&>();
  auto bytes = base64_decode(text);
  if (!bytes) return api::StepError::error("screenshot: " + bytes.error().text());
  return std::move(bytes).value();
}

}  // namespace surface_parts

// These words end up in the timeout message, as in "did not become visible within".
std::string_view wanted_state_name(WantedState state) {
  switch (state) {
    case WantedState::Visible:
      return "visible";
    case WantedState::Present:
      return "present";
    case WantedState::Hidden:
      return "hidden";
  }
  return "visible";
}

// Turns the refusal of a selector that does not suit this target into a step error. The locate,
// wait_state and read_table methods of both surfaces call it first, before they touch the page or
// the worker.
api::StepResult<void> RunSurface::check_selector(const api::ScriptSelector& selector) const {
  auto fits = api::check_selector_for_target(engine(), selector);
  if (!fits) return api::StepError::error(fits.error().text());
  return tav::ok();
}

// A single look without waiting: an empty Located means that nothing matches now, and an error
// means that the look itself failed.
asio::awaitable<api::StepResult<std::optional<Located>>> PageSurface::locate(
    const api::ScriptSelector& selector, const TestFiles& files) const {
  if (auto fits = check_selector(selector); !fits) co_return std::move(fits).error();
  // Fetched here but not yet required: for a template, screenshot makes its own check for a page,
  // and the page is needed only for the scale.
  auto page = surface_parts::current_page(parts_);
  if (const auto* image = std::get_if<api::ImageTemplate>(&selector.form)) {
    auto found = co_await surface_parts::locate_image(*this, *image, files);
    // The scale costs a round trip to the page, so it is read only after a match. With a scale of
    // 2, two pixels of the screenshot make one CSS pixel.
    if (found && found.value() && page)
      std::get<ImageMatch>(*found.value()).scale = co_await device_scale(*page.value());
    co_return found;
  }
  if (!page) co_return std::move(page).error();
  auto found = co_await page::resolve_frame(*page.value(), selector);
  // A failure to resolve the frame is reported through frame_gone_error; a resolved frame without
  // a match gives the empty answer below.
  if (!found) co_return frame_gone_error(found.error());
  if (!found.value()) co_return std::optional<Located>();
  co_return std::optional<Located>(std::move(*found.value()));
}

asio::awaitable<api::StepResult<std::optional<Located>>> DesktopSurface::locate(
    const api::ScriptSelector& selector, const TestFiles& files) const {
  if (auto fits = check_selector(selector); !fits) co_return std::move(fits).error();
  if (const auto* image = std::get_if<api::ImageTemplate>(&selector.form)) {
    co_return co_await surface_parts::locate_image(*this, *image, files);
  }
  TAV_CO_TRY(auto found, co_await surface_parts::desktop_find(parts_, selector));
  if (!found) co_return std::optional<Located>();
  co_return std::optional<Located>(std::move(*found));
}

// Both kinds of selector wait under the same gate, so a stop of the run or its deadline ends
// either of them.
asio::awaitable<api::StepResult<std::optional<Located>>> PageSurface::wait_state(
    Clock::time_point deadline, const api::ScriptSelector& selector, WantedState state,
    const TestFiles& files) const {
  if (auto fits = check_selector(selector); !fits) co_return std::move(fits).error();
  const auto gate = surface_parts::gate(parts_);
  if (std::holds_alternative<api::ImageTemplate>(selector.form)) {
    co_return co_await surface_parts::wait_image(*this, gate.expired, *gate.clock, deadline, selector, state,
                                                 files);
  }
  // The page is chosen once, and the wait stays with it even if the run's current page changes
  // meanwhile. A template wait differs: each of its looks asks for the current page anew.
  auto page = surface_parts::current_page(parts_);
  if (!page) co_return std::move(page).error();
  TAV_CO_TRY(auto found, co_await page::wait_selector_state(*page.value(), selector, page_state_of(state),
                                                            deadline, gate));
  // The wait succeeded without an element to hand over, which is a result and not an error.
  if (!found) co_return std::optional<Located>();
  co_return std::optional<Located>(std::move(*found));
}

asio::awaitable<api::StepResult<std::optional<Located>>> DesktopSurface::wait_state(
    Clock::time_point deadline, const api::ScriptSelector& selector, WantedState state,
    const TestFiles& files) const {
  if (auto fits = check_selector(selector); !fits) co_return std::move(fits).error();
  if (std::holds_alternative<api::ImageTemplate>(selector.form)) {
    // The closure gets its own copy of the parts, so the test for an expired run does not depend
    // on this surface object.
    const DesktopParts parts = parts_;
    auto expired = [parts] { return surface_parts::desktop_expired(parts); };
    co_return co_await surface_parts::wait_image(
        *this, std::move(expired), surface_parts::desktop_clock(parts_), deadline, selector, state, files);
  }
  co_return co_await wait_desktop(parts_, deadline, selector, state);
}

// A template match is described from its own fields and needs no open page; an element is asked in
// the current page.
asio::awaitable<api::StepResult<ElementInfo>> PageSurface::element_info(
    const Located& located, const api::ScriptSelector& selector) const {
  if (const auto* match = std::get_if<ImageMatch>(&located))
    co_return ElementInfo{.description = surface_parts::describe_image(*match, selector)};
  const auto* element = std::get_if<page::ElementHandle>(&located);
  if (element == nullptr) co_return surface_parts::other_target();
  auto page = surface_parts::current_page(parts_);
  if (!page) co_return std::move(page).error();
  co_return co_await describe_page_element(*page.value(), *element, selector);
}

// Asks the worker nothing: the description is built from the fields the element had when it was
// located, so later changes do not show in it.
asio::awaitable<api::StepResult<ElementInfo>> DesktopSurface::element_info(
    const Located& located, const api::ScriptSelector& selector) const {
  if (const auto* match = std::get_if<ImageMatch>(&located))
    co_return ElementInfo{.description = surface_parts::describe_image(*match, selector)};
  const auto* element = std::get_if<desktop::protocol::Element>(&located);
  if (element == nullptr) co_return surface_parts::other_target();
  co_return ElementInfo{.description = surface_parts::desktop_description(*element, selector)};
}

// Gives the page its pause after an input; the gate goes along so that the pause knows the run's
// clock and its end.
asio::awaitable<api::StepResult<void>> PageSurface::settle() const {
  auto page = surface_parts::current_page(parts_);
  if (!page) co_return std::move(page).error();
  const auto gate = surface_parts::gate(parts_);
  co_return co_await page_pause(*page.value(), gate);
}

// A pause of fixed length, measured on the same clock as the desktop's waits.
asio::awaitable<api::StepResult<void>> DesktopSurface::settle() const {
  co_await async::sleep_for(surface_parts::desktop_clock(parts_), kDesktopSettle);
  co_return tav::ok();
}

// Cannot fail: the app is always named, and the title is that of the first window in the list, or
// empty when the list cannot be read or has no windows.
asio::awaitable<json::Value> DesktopSurface::location() const {
  json::Value location = json::Value::object();
  location["app"] = surface_parts::desktop_app(parts_);
  const auto windows = co_await surface_parts::desktop_window_list(parts_);
  location["title"] = windows && !windows.value().empty() ? windows.value().front().title : std::string();
  co_return location;
}

// Reports where the run stands and never fails: whatever cannot be read becomes an empty address
// or a null title, while both keys are still present.
asio::awaitable<json::Value> PageSurface::location() const {
  json::Value location = json::Value::object();
  const auto& browser = parts_;
  auto page = surface_parts::current_page(browser);
  if (!page) {
    location["url"] = "";
    location["title"] = nullptr;
    co_return location;
  }
  const auto url = co_await page::page_url(*page.value());
  location["url"] = url ? url.value() : std::string();
  // Cut in the page, as the page's other texts are read: a title may be many megabytes. Never
  // between the halves of a surrogate pair: a secret's start at the cut must end the text, where
  // the mask looks for it.
  const auto title = co_await page::page_evaluate(
      *page.value(), fmt::format("(() => {{ const t = document.title; return t.slice(0, "
                                 "/[\\uD800-\\uDBFF]/.test(t.charAt({})) ? {} : {}); }})()",
                                 kTitleReadChars - 1, kTitleReadChars - 1, kTitleReadChars));
  // Holds at most kTitleReadChars UTF-16 units. Were the limit 10 and a pair's first half at index
  // 9, the script would cut at 9 and leave that half out.
  location["title"] = title ? title.value() : json::Value();
  std::vector<std::shared_ptr<page::Page>> pages;
  std::uint64_t current = 0;
  {
    // The block releases the lock before the awaits below, so nobody waits for the list during a
    // round trip. The copied pointers keep the pages alive until they have been described.
    auto list = browser.pages->lock();
    pages = list->pages;
    current = list->current;
  }
  // A run with a single page gets neither `pages` nor `page`; readers of the location have to
  // expect both keys to be absent.
  if (pages.size() >= 2) {
    auto described = json::Value::array();
    for (const auto& each : pages) {
      // Asked one after another in list order, so that `page` is a valid index into the array that
      // results.
      auto info = co_await page::page_target_info(browser.connection, *each);
      described.push_back(std::move(info));
    }
    location["pages"] = std::move(described);
    location["page"] = current;
  }
  co_return location;
}

}  // namespace tav::runner::surface
