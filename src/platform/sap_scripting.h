// SAP GUI Scripting, the COM automation model of SAP GUI for Windows, reached through the running
// object table. Its objects are late-bound: every property and method is found by name at each
// call, with no type library and no cached ids. `SapObject` is one such object (a session, a
// window, a control, a collection) seen through the handful of calls the SAP layer makes; it keeps
// its COM reference until it is dropped and never outlives a request.
//
// `system_sap_scripting()` gives this system's: on Windows, the first running-object-table entry
// whose display name contains "SAPGUI"; on other systems there is never one. `FakeSapScripting`
// (tests/platform/fakes/fake_sap_scripting.h) scripts an object tree for the callers' tests. Nothing here
// fails with a message: a call that the object refuses, or that COM fails, gives nothing or false.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace tav::platform {

// An argument of a scripting method: an index or row number, or a text.
using SapArg = std::variant<std::int32_t, std::string>;

class SapObject {
 public:
  SapObject() = default;
  SapObject(const SapObject&) = delete;
  SapObject& operator=(const SapObject&) = delete;
  virtual ~SapObject() = default;

  // A property read, converted: numbers and other convertible values read as their text.
  virtual std::optional<std::string> get_text(std::string_view name) = 0;
  virtual std::optional<std::int32_t> get_i32(std::string_view name) = 0;
  virtual std::optional<bool> get_bool(std::string_view name) = 0;
  // A property holding an object ("Children", "ActiveWindow", …); none for any other value.
  virtual std::unique_ptr<SapObject> get_object(std::string_view name) = 0;

  // A method call (or a property read with arguments) whose result is an object ("ElementAt",
  // "FindById", "GetScriptingEngine"), or a value converted to text ("GetCellValue").
  virtual std::unique_ptr<SapObject> call_object(std::string_view name, std::span<const SapArg> args) = 0;
  virtual std::optional<std::string> call_text(std::string_view name, std::span<const SapArg> args) = 0;

  // Property writes; true when the object took the value.
  virtual bool put_text(std::string_view name, std::string_view value) = 0;
  virtual bool put_bool(std::string_view name, bool value) = 0;

  // An action method without arguments ("Press", "SetFocus"); true when it succeeded.
  virtual bool invoke(std::string_view method) = 0;
};

class SapScripting {
 public:
  SapScripting() = default;
  SapScripting(const SapScripting&) = delete;
  SapScripting& operator=(const SapScripting&) = delete;
  virtual ~SapScripting() = default;

  // The running SAP GUI's entry object (the one that offers "GetScriptingEngine"); none when SAP
  // GUI does not run or its entry cannot be had. Looked up anew at every call.
  virtual std::unique_ptr<SapObject> running_sap_gui() = 0;
};

// This system's scripting access; callable from the thread that serves worker requests (a COM
// multithreaded apartment on Windows).
std::shared_ptr<SapScripting> system_sap_scripting();

}  // namespace tav::platform
