// Turning what the recorder saw into a test document: the raw steps (window changes, clicks,
// fills, key presses) are merged, then written as a "Test" document whose script calls
// `app.step`, `app.click`, `app.fill` and `app.press`, with a secrets table when a password was
// typed. Pure text: nothing here reads or writes anything else.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "desktop/element/describe.h"
#include "desktop/protocol/query.h"

namespace tav::desktop::record {

// The selector facts of a described element.
struct RecordedElement {
  std::string role;
  std::string name;
  std::string automation_id;
  std::string class_name;
  std::string window;
  std::optional<uia::Container> within;
  bool password = false;
  friend bool operator==(const RecordedElement&, const RecordedElement&) = default;
};

RecordedElement recorded_element_from(const uia::ElementDescription& description, bool password);

// Whether typed text into the element is a password: its password flag, the SAP GUI password
// field class, or an edit whose name and automation id mention a password word.
bool is_password_field(const RecordedElement& element);

namespace step {
struct WindowChange {
  std::string title;
  friend bool operator==(const WindowChange&, const WindowChange&) = default;
};
struct Click {
  RecordedElement element;
  std::uint32_t count = 1;
  // 0 left, 1 right, 2 middle.
  std::uint8_t button = 0;
  friend bool operator==(const Click&, const Click&) = default;
};
struct Fill {
  RecordedElement element;
  std::string text;
  friend bool operator==(const Fill&, const Fill&) = default;
};
struct Press {
  std::string keys;
  std::string window;
  friend bool operator==(const Press&, const Press&) = default;
};
}  // namespace step

using RecordedStep = std::variant<step::WindowChange, step::Click, step::Fill, step::Press>;

struct RecordOptions {
  std::string app;
  std::string name;
  std::string owner;
};

// Two recorded elements denote the same element (roles without ASCII case, texts trimmed).
bool same_element(const RecordedElement& left, const RecordedElement& right);

// The raw steps merged: blank and repeated window changes dropped, a click into a field folded
// into the fill that follows, consecutive fills of one field kept as the last, shell chords and
// empty presses dropped.
std::vector<RecordedStep> normalize_steps(const std::vector<RecordedStep>& steps);

// The selector text of a recorded element: "{ role: "button", name: "OK" }".
std::string recorded_selector(const RecordedElement& element);

// The document text.
std::string write_recorded_test(const RecordOptions& options, const std::vector<RecordedStep>& steps);

}  // namespace tav::desktop::record
