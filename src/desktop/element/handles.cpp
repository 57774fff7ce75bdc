/*
 * Keeps the table that maps numeric ids to found elements or recognised texts, and turns an id
 * back into a window, a rectangle or a click point. The functions that take an id go through
 * lookup_handle, so a missing id gives the same error throughout. Recognised texts answer with the
 * rectangle stored at creation, while elements are read live and clipped to what their window and
 * scrolling ancestors show. Entry pointers refer to the table itself and must not be kept across
 * issue_id, which may empty it.
 */
#include "desktop/element/handles.h"

#include <algorithm>
#include <utility>

#include "desktop/element/search.h"

namespace tav::desktop::uia {

namespace {

constexpr std::int32_t kComboBox = 50003;

protocol::Failure unknown_element() {
  return protocol::Failure{protocol::FailureKind::Error, "unknown element; find it again"};
}

Outcome<Rect> current_rect(const UiElement& element, bool gone_is_fail) {
  auto value = element.current(property::kBoundingRectangle);
  if (!value) return gone_is_fail ? element_gone_error(value.error()) : com_failure(value.error());
  // A failed read is an error, but a value that is not a rectangle quietly becomes a default Rect.
  return as_rect(value.value()).value_or(Rect{});
}

}  // namespace

std::uint32_t issue_id(UiaClient& client, HandleEntry entry) {
  // The whole table goes at once, not just its oldest entry, so ids a test still holds from before
  // are lost. Clearing before the insert keeps the new entry.
  if (client.table().size() >= kHandleTableLimit) client.clear_table();
  std::uint32_t id = client.counter().next();
  client.table()[id] = std::move(entry);
  return id;
}

Outcome<const HandleEntry*> lookup_handle(UiaClient& client, std::uint32_t id) {
  auto found = client.table().find(id);
  if (found == client.table().end()) return unknown_element();
  return &found->second;
}

Outcome<std::optional<desktop::protocol::Element>> find_element(UiaClient& client,
                                                                const protocol::Query& query,
                                                                const std::vector<WindowInfo>& windows) {
  // Depth 0 marks the outermost query; nested `within` queries count up from here.
  TAV_TRY(auto found, find_first(client, query, windows, 0));
  if (!found) return std::optional<desktop::protocol::Element>();
  ElementFacts& facts = found->facts;
  std::uint32_t id =
      issue_id(client, HandleEntry{HandleEntry::Kind::Element, found->window.handle, found->element, {}});
  return std::optional<desktop::protocol::Element>(desktop::protocol::Element{
      id, facts.role, std::move(facts.name), std::move(facts.automation_id), std::move(facts.class_name),
      std::move(facts.value), facts.visible, facts.enabled, facts.bounds, found->window.title});
}

desktop::protocol::Element ocr_text_element(UiaClient& client, std::string_view text, Rect rect,
                                            const WindowInfo& window) {
  // Text entries carry no element, so code must check the kind before it dereferences `element`.
  std::uint32_t id = issue_id(client, HandleEntry{HandleEntry::Kind::Text, window.handle, nullptr, rect});
  return desktop::protocol::Element{id,   "text", std::string(text), "", "", std::nullopt, true,
                                    true, rect,   window.title};
}

Outcome<std::uint64_t> handle_window(UiaClient& client, std::uint32_t id) {
  TAV_TRY(const HandleEntry* entry, lookup_handle(client, id));
  return entry->window;
}

Outcome<Rect> handle_bounds(UiaClient& client, std::uint32_t id) {
  TAV_TRY(const HandleEntry* entry, lookup_handle(client, id));
  if (entry->kind == HandleEntry::Kind::Text) return entry->rect;
  return current_rect(*entry->element, true);
}

Outcome<Rect> handle_visible_rect(UiaClient& client, Desk& desk, std::uint32_t id) {
  TAV_TRY(const HandleEntry* entry, lookup_handle(client, id));
  if (entry->kind == HandleEntry::Kind::Text) return entry->rect;
  ElementRef element = entry->element;
  return visible_rect(desk, *element, entry->window);
}

Outcome<Point> click_point(UiaClient& client, Desk& desk, std::uint32_t id) {
  TAV_TRY(const HandleEntry* entry, lookup_handle(client, id));
  if (entry->kind == HandleEntry::Kind::Element) {
    // The scroll result is ignored: if scrolling did not help, the area test below reports it.
    if (current_bool(*entry->element, property::kIsOffscreen) == std::optional<bool>(true)) {
      (void)entry->element->scroll_into_view();
    }
  }
  TAV_TRY(Rect rect, handle_visible_rect(client, desk, id));
  if (!has_area(rect)) {
    return protocol::Failure{protocol::FailureKind::Fail,
                             "the element has no area on screen (hidden or scrolled away)"};
  }
  return centre(rect);
}

Outcome<Rect> visible_rect(Desk& desk, const UiElement& element, std::optional<std::uint64_t> clip_window) {
  TAV_TRY(Rect rect, current_rect(element, true));
  if (clip_window) {
    // A window the desk has no information on leaves the rectangle unclipped instead of failing
    // the call.
    if (auto window = desk.window_info(*clip_window)) rect = intersect(rect, window->bounds);
  }
  auto up = element.parent(View::Control);
  // Intersections can only shrink the rectangle, so the climb stops as soon as no area is left.
  for (int step = 0; step < kMaxWalkSteps && has_area(rect); ++step) {
    if (!up || !up.value()) break;
    ElementRef parent = std::move(up.value());
    // Advancing before the tests lets each `continue` below move on to the next ancestor and
    // replaces the result that was just moved from.
    up = parent->parent(View::Control);
    if (!parent->has_pattern(pattern::kScroll)) continue;
    auto control_type = current_int(*parent, property::kControlType);
    // A drop-down list can lie outside its combo box, so clipping to the box would cut away items
    // that are on screen. Ancestors of unreadable type are skipped too.
    if (!control_type || *control_type == kComboBox) continue;
    auto bounds = parent->current(property::kBoundingRectangle);
    if (!bounds) continue;
    auto parent_rect = as_rect(bounds.value());
    if (!parent_rect || !has_area(*parent_rect)) continue;
    // A list showing y 100 to 400 cuts a row at y 390 to 420 down to 390 to 400, which moves its
    // centre to 395, inside the list.
    rect = intersect(rect, *parent_rect);
  }
  return rect;
}

}  // namespace tav::desktop::uia
