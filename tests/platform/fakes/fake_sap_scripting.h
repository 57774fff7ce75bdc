// A scripted SAP GUI for the tests of the SAP layer: a tree of late-bound objects with named
// properties and methods, shaped like SAP GUI Scripting's object model (an entry object whose
// "GetScriptingEngine" leads to connections, sessions, windows and controls; collections with
// "Count" and "ElementAt"; a session with "ActiveWindow" and "FindById"). Tests build the tree
// with the `fake_sap_*` helpers, change it between requests, and read back what was written and
// invoked from each object's log. The Windows tests serve the same tree through a COM object of
// their own, so that the real late-bound calls are exercised against it.
//
// Not thread-safe: a test drives it from one thread.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/geometry.h"
#include "platform/sap_scripting.h"

namespace tav::platform {

class FakeSapObject;
using FakeSapObjectPtr = std::shared_ptr<FakeSapObject>;
// A property's value; none (std::monostate) reads as an empty value.
using FakeSapValue = std::variant<std::monostate, std::int32_t, bool, std::string, FakeSapObjectPtr>;
// A method: its result, or none when it fails.
using FakeSapMethod = std::function<std::optional<FakeSapValue>(std::span<const SapArg>)>;

class FakeSapObject : public std::enable_shared_from_this<FakeSapObject> {
 public:
  std::map<std::string, FakeSapValue, std::less<>> properties;
  std::map<std::string, FakeSapMethod, std::less<>> methods;
  // The properties a write may change.
  std::set<std::string, std::less<>> writable;
  // Served as the "Children" collection when `has_children` is set.
  std::vector<FakeSapObjectPtr> children;
  bool has_children = false;
  // "put <name>=<value>" and "invoke <name>", in order.
  std::vector<std::string> log;

  // A property read: the stored value, or the collection of `children`; none for an unknown name.
  std::optional<FakeSapValue> get(std::string_view name) {
    if (const auto found = properties.find(name); found != properties.end()) return found->second;
    if (name == "Children" && has_children) return FakeSapValue(fake_list(children));
    return std::nullopt;
  }
  // A call: a method with the arguments, or a property read when there are none.
  std::optional<FakeSapValue> call(std::string_view name, std::span<const SapArg> args) {
    if (const auto found = methods.find(name); found != methods.end()) return found->second(args);
    if (args.empty()) return get(name);
    return std::nullopt;
  }
  bool put(std::string_view name, FakeSapValue value) {
    if (!writable.contains(name)) return false;
    log.push_back("put " + std::string(name) + "=" + value_text(value).value_or(""));
    properties.insert_or_assign(std::string(name), std::move(value));
    return true;
  }
  bool invoke(std::string_view name) {
    const auto found = methods.find(name);
    if (found == methods.end()) return false;
    log.push_back("invoke " + std::string(name));
    return found->second({}).has_value();
  }

  // A collection object over `items`: "Count" and "ElementAt".
  static FakeSapObjectPtr fake_list(std::vector<FakeSapValue> items) {
    auto list = std::make_shared<FakeSapObject>();
    list->properties["Count"] = static_cast<std::int32_t>(items.size());
    list->methods["ElementAt"] =
        [items = std::move(items)](std::span<const SapArg> args) -> std::optional<FakeSapValue> {
      if (args.size() != 1 || !std::holds_alternative<std::int32_t>(args[0])) return std::nullopt;
      const auto index = std::get<std::int32_t>(args[0]);
      if (index < 0 || static_cast<std::size_t>(index) >= items.size()) return std::nullopt;
      return items[static_cast<std::size_t>(index)];
    };
    return list;
  }
  static FakeSapObjectPtr fake_list(const std::vector<FakeSapObjectPtr>& objects) {
    return fake_list(std::vector<FakeSapValue>(objects.begin(), objects.end()));
  }

  // A value as the text conversion of the COM side gives it; none for an object.
  static std::optional<std::string> value_text(const FakeSapValue& value) {
    if (std::holds_alternative<std::monostate>(value)) return std::string();
    if (const auto* number = std::get_if<std::int32_t>(&value)) return std::to_string(*number);
    if (const auto* flag = std::get_if<bool>(&value)) return std::string(*flag ? "True" : "False");
    if (const auto* text = std::get_if<std::string>(&value)) return *text;
    return std::nullopt;
  }
  static std::optional<std::int32_t> value_i32(const FakeSapValue& value) {
    if (const auto* number = std::get_if<std::int32_t>(&value)) return *number;
    if (const auto* flag = std::get_if<bool>(&value)) return *flag ? -1 : 0;
    if (const auto* text = std::get_if<std::string>(&value)) {
      std::int32_t parsed = 0;
      const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), parsed);
      if (error == std::errc() && end == text->data() + text->size()) return parsed;
    }
    return std::nullopt;
  }
  static std::optional<bool> value_bool(const FakeSapValue& value) {
    if (const auto* flag = std::get_if<bool>(&value)) return *flag;
    if (const auto* number = std::get_if<std::int32_t>(&value)) return *number != 0;
    return std::nullopt;
  }
};

// A `SapObject` over a fake object.
class FakeSapReference final : public SapObject {
 public:
  explicit FakeSapReference(FakeSapObjectPtr object) : object_(std::move(object)) {}

  static std::unique_ptr<SapObject> of(const std::optional<FakeSapValue>& value) {
    if (!value) return nullptr;
    const auto* object = std::get_if<FakeSapObjectPtr>(&*value);
    if (object == nullptr || *object == nullptr) return nullptr;
    return std::make_unique<FakeSapReference>(*object);
  }

  std::optional<std::string> get_text(std::string_view name) override {
    const auto value = object_->get(name);
    return value ? FakeSapObject::value_text(*value) : std::nullopt;
  }
  std::optional<std::int32_t> get_i32(std::string_view name) override {
    const auto value = object_->get(name);
    return value ? FakeSapObject::value_i32(*value) : std::nullopt;
  }
  std::optional<bool> get_bool(std::string_view name) override {
    const auto value = object_->get(name);
    return value ? FakeSapObject::value_bool(*value) : std::nullopt;
  }
  std::unique_ptr<SapObject> get_object(std::string_view name) override { return of(object_->get(name)); }
  std::unique_ptr<SapObject> call_object(std::string_view name, std::span<const SapArg> args) override {
    return of(object_->call(name, args));
  }
  std::optional<std::string> call_text(std::string_view name, std::span<const SapArg> args) override {
    const auto value = object_->call(name, args);
    return value ? FakeSapObject::value_text(*value) : std::nullopt;
  }
  bool put_text(std::string_view name, std::string_view value) override {
    return object_->put(name, std::string(value));
  }
  bool put_bool(std::string_view name, bool value) override { return object_->put(name, value); }
  bool invoke(std::string_view method) override { return object_->invoke(method); }

 private:
  FakeSapObjectPtr object_;
};

class FakeSapScripting final : public SapScripting {
 public:
  // The entry object of the running SAP GUI; none while SAP GUI "does not run".
  FakeSapObjectPtr entry;
  int connects = 0;

  std::unique_ptr<SapObject> running_sap_gui() override {
    ++connects;
    if (!entry) return nullptr;
    return std::make_unique<FakeSapReference>(entry);
  }
};

// ---- Builders of SAP GUI Scripting's shapes ----

// A component with the properties every scripting object has ("Id", "Type", "SubType", "Name",
// "Text", "Changeable" and the screen rectangle) and an empty "Children" collection.
inline FakeSapObjectPtr fake_sap_component(std::string id, std::string type, std::string name,
                                           std::string text, Rect rect = {0, 0, 80, 20}) {
  auto object = std::make_shared<FakeSapObject>();
  object->properties["Id"] = std::move(id);
  object->properties["Type"] = std::move(type);
  object->properties["SubType"] = std::string();
  object->properties["Name"] = std::move(name);
  object->properties["Text"] = std::move(text);
  object->properties["Changeable"] = true;
  object->properties["ScreenLeft"] = rect.x;
  object->properties["ScreenTop"] = rect.y;
  object->properties["Width"] = rect.width;
  object->properties["Height"] = rect.height;
  object->has_children = true;
  return object;
}

// A method that succeeds (and may change the object), or one that fails.
inline void fake_sap_method(const FakeSapObjectPtr& object, const std::string& name, bool works = true,
                            std::function<void()> effect = {}) {
  object->methods[name] =
      [works, effect = std::move(effect)](std::span<const SapArg>) -> std::optional<FakeSapValue> {
    if (!works) return std::nullopt;
    if (effect) effect();
    return FakeSapValue();
  };
}

inline FakeSapObjectPtr fake_sap_add(const FakeSapObjectPtr& parent, FakeSapObjectPtr child) {
  parent->children.push_back(child);
  return child;
}

// A text field that takes "Text" and "SetFocus".
inline FakeSapObjectPtr fake_sap_text_field(std::string id, std::string name, std::string text,
                                            Rect rect = {0, 0, 80, 20}) {
  auto field = fake_sap_component(std::move(id), "GuiTextField", std::move(name), std::move(text), rect);
  field->writable.insert("Text");
  fake_sap_method(field, "SetFocus");
  return field;
}

inline FakeSapObjectPtr fake_sap_button(std::string id, std::string name, std::string text,
                                        Rect rect = {0, 0, 80, 20}) {
  auto button = fake_sap_component(std::move(id), "GuiButton", std::move(name), std::move(text), rect);
  fake_sap_method(button, "Press");
  fake_sap_method(button, "SetFocus");
  return button;
}

inline FakeSapObjectPtr fake_sap_check_box(std::string id, std::string name, std::string text, bool selected,
                                           Rect rect = {0, 0, 80, 20}) {
  auto box = fake_sap_component(std::move(id), "GuiCheckBox", std::move(name), std::move(text), rect);
  box->properties["Selected"] = selected;
  box->writable.insert("Selected");
  fake_sap_method(box, "SetFocus");
  return box;
}

inline FakeSapObjectPtr fake_sap_radio_button(std::string id, std::string name, std::string text,
                                              bool selected, Rect rect = {0, 0, 80, 20}) {
  auto radio = fake_sap_component(std::move(id), "GuiRadioButton", std::move(name), std::move(text), rect);
  radio->properties["Selected"] = selected;
  FakeSapObject* self = radio.get();
  fake_sap_method(radio, "Select", true, [self] { self->properties["Selected"] = true; });
  return radio;
}

// A combo box of (key, value) entries whose "Key" takes any text.
inline FakeSapObjectPtr fake_sap_combo_box(std::string id, std::string name,
                                           const std::vector<std::pair<std::string, std::string>>& entries,
                                           Rect rect = {0, 0, 80, 20}) {
  auto combo = fake_sap_component(std::move(id), "GuiComboBox", std::move(name), "", rect);
  std::vector<FakeSapObjectPtr> entry_objects;
  for (const auto& [key, value] : entries) {
    auto entry = std::make_shared<FakeSapObject>();
    entry->properties["Key"] = key;
    entry->properties["Value"] = value;
    entry_objects.push_back(std::move(entry));
  }
  combo->properties["Entries"] = FakeSapObject::fake_list(entry_objects);
  combo->properties["Key"] = std::string();
  combo->writable.insert("Key");
  fake_sap_method(combo, "SetFocus");
  return combo;
}

// A grid ("GuiShell" of sub type "GridView") with column ids, their displayed titles and rows of
// cell values.
inline FakeSapObjectPtr fake_sap_grid(std::string id, std::string name, std::vector<std::string> columns,
                                      std::vector<std::string> titles,
                                      std::vector<std::vector<std::string>> rows,
                                      Rect rect = {0, 0, 400, 200}) {
  auto grid = fake_sap_component(std::move(id), "GuiShell", std::move(name), "", rect);
  grid->properties["SubType"] = std::string("GridView");
  grid->properties["RowCount"] = static_cast<std::int32_t>(rows.size());
  grid->properties["ColumnOrder"] =
      FakeSapObject::fake_list(std::vector<FakeSapValue>(columns.begin(), columns.end()));
  grid->methods["GetDisplayedColumnTitle"] =
      [columns, titles](std::span<const SapArg> args) -> std::optional<FakeSapValue> {
    if (args.size() != 1 || !std::holds_alternative<std::string>(args[0])) return std::nullopt;
    const auto found = std::find(columns.begin(), columns.end(), std::get<std::string>(args[0]));
    const auto index = static_cast<std::size_t>(found - columns.begin());
    if (found == columns.end() || index >= titles.size()) return std::nullopt;
    return titles[index];
  };
  grid->methods["GetCellValue"] =
      [columns, rows = std::move(rows)](std::span<const SapArg> args) -> std::optional<FakeSapValue> {
    if (args.size() != 2 || !std::holds_alternative<std::int32_t>(args[0]) ||
        !std::holds_alternative<std::string>(args[1])) {
      return std::nullopt;
    }
    const auto row = std::get<std::int32_t>(args[0]);
    const auto found = std::find(columns.begin(), columns.end(), std::get<std::string>(args[1]));
    if (row < 0 || static_cast<std::size_t>(row) >= rows.size() || found == columns.end())
      return std::nullopt;
    const auto& cells = rows[static_cast<std::size_t>(row)];
    const auto column = static_cast<std::size_t>(found - columns.begin());
    if (column >= cells.size()) return std::nullopt;
    return cells[column];
  };
  return grid;
}

// The object whose "Id" is `id` in the tree under `root`, searched depth first.
inline FakeSapObjectPtr fake_sap_find(const FakeSapObjectPtr& root, std::string_view id) {
  const auto own = root->properties.find("Id");
  if (own != root->properties.end()) {
    if (const auto* text = std::get_if<std::string>(&own->second); text != nullptr && *text == id)
      return root;
  }
  for (const auto& child : root->children) {
    if (auto found = fake_sap_find(child, id)) return found;
  }
  return nullptr;
}

// A session over `windows` ("Children"), the one at `active` being its "ActiveWindow", with
// "FindById" over all of them.
inline FakeSapObjectPtr fake_sap_session(std::vector<FakeSapObjectPtr> windows, std::size_t active = 0) {
  auto session = std::make_shared<FakeSapObject>();
  session->properties["Id"] = std::string("/app/con[0]/ses[0]");
  session->properties["Type"] = std::string("GuiSession");
  if (active < windows.size()) session->properties["ActiveWindow"] = windows[active];
  session->children = std::move(windows);
  session->has_children = true;
  FakeSapObject* self = session.get();
  session->methods["FindById"] = [self](std::span<const SapArg> args) -> std::optional<FakeSapValue> {
    if (args.size() != 1 || !std::holds_alternative<std::string>(args[0])) return std::nullopt;
    for (const auto& window : self->children) {
      if (auto found = fake_sap_find(window, std::get<std::string>(args[0]))) return FakeSapValue(found);
    }
    return std::nullopt;
  };
  return session;
}

// The running-object-table entry of a SAP GUI whose engine has one connection per list of
// sessions.
inline FakeSapObjectPtr fake_sap_entry(std::vector<std::vector<FakeSapObjectPtr>> connections) {
  auto engine = std::make_shared<FakeSapObject>();
  engine->has_children = true;
  for (auto& sessions : connections) {
    auto connection = std::make_shared<FakeSapObject>();
    connection->children = std::move(sessions);
    connection->has_children = true;
    engine->children.push_back(std::move(connection));
  }
  auto entry = std::make_shared<FakeSapObject>();
  entry->methods["GetScriptingEngine"] = [engine](std::span<const SapArg>) -> std::optional<FakeSapValue> {
    return FakeSapValue(engine);
  };
  return entry;
}

}  // namespace tav::platform
