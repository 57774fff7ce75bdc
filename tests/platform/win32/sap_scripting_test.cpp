// Late-bound IDispatch calls and the running-object-table scan against a scripting stand-in of
// our own (testing/win32/sap_standin.h), under wine.
#include <objbase.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/fakes/fake_sap_scripting.h"
#include "platform/sap_scripting.h"
#include "platform/win32/dispatch.h"
#include "testing/win32/sap_standin.h"

namespace tav::platform {
namespace {

using testing::win32::SapStandIn;
using testing::win32::SapStandInRegistration;
using win32::ComRef;
using win32::VariantGuard;

// A running-object-table entry that offers no IDispatch.
class UnknownOnly final : public testing::win32::TestComObject<UnknownOnly, IUnknown, IID_IUnknown> {
 private:
  // The destructor is private, so a test can neither put this object on the stack nor delete it.
  // The base needs friendship to reach it.
  friend TestComObject;
  ~UnknownOnly() = default;
};

class SapDispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    live_before_ = SapStandIn::live_count().load();
  }
  void TearDown() override {
    EXPECT_EQ(SapStandIn::live_count().load(), live_before_) << "a stand-in reference was not released";
    ::CoUninitialize();
  }

  long live_before_ = 0;
};

TEST_F(SapDispatch, ReadsWritesCallsAndInvokesByName) {
  auto field = fake_sap_text_field("wnd[0]/usr/txtCITY", "CITY", "Berlin");
  // Stored as a number, so that the reads below can show both conversions: 120 as an integer and
  // "120" as text.
  field->properties["Width"] = 120;
  {
    ComRef<IDispatch> object(new SapStandIn(field));
    auto text = win32::dispatch_get(object.get(), "Text");
    ASSERT_TRUE(text);
    EXPECT_EQ(win32::variant_text(*text), "Berlin");
    EXPECT_EQ(win32::variant_i32(*win32::dispatch_get(object.get(), "Width")), 120);
    EXPECT_EQ(win32::variant_text(*win32::dispatch_get(object.get(), "Width")), "120");
    EXPECT_EQ(win32::variant_bool(*win32::dispatch_get(object.get(), "Changeable")), true);
    // An unknown name gives an empty result, which a caller can tell apart from a property with an
    // empty value.
    EXPECT_FALSE(win32::dispatch_get(object.get(), "NoSuchProperty"));

    // The value goes in as wide text and must arrive in the fake as the same narrow string, with
    // the ö intact.
    EXPECT_TRUE(win32::dispatch_put(object.get(), "Text", VariantGuard::of_text(L"Köln")));
    EXPECT_EQ(std::get<std::string>(field->properties["Text"]), "Köln");
    EXPECT_FALSE(win32::dispatch_put(object.get(), "Name", VariantGuard::of_text(L"x")));
    EXPECT_TRUE(win32::dispatch_invoke(object.get(), "SetFocus"));
    EXPECT_FALSE(win32::dispatch_invoke(object.get(), "Press"));

    // A write to an unknown name still clears its value: an object held in it is released.
    VariantGuard held;
    held.get()->vt = VT_DISPATCH;
    // The new object's reference belongs to the guard, which is then moved into the call. If the
    // failed name lookup skipped the cleanup, the live count in TearDown would be one too high.
    held.get()->pdispVal = new SapStandIn(field);
    EXPECT_FALSE(win32::dispatch_put(object.get(), "Unknown", std::move(held)));

    auto children = win32::variant_object(*win32::dispatch_get(object.get(), "Children"));
    ASSERT_TRUE(children);
    EXPECT_EQ(win32::variant_i32(*win32::dispatch_get(children.get(), "Count")), 0);
    std::vector<VariantGuard> args;
    // The collection has a Count of 0, so even index 0 is out of range and the call must fail.
    args.push_back(VariantGuard::of_i32(0));
    EXPECT_FALSE(win32::dispatch_call(children.get(), "ElementAt", args));
  }
  // Only the accepted write and the accepted call are logged. The refused Name and Unknown writes,
  // the refused Press and the reads leave no entry.
  EXPECT_EQ(field->log, (std::vector<std::string>{"put Text=Köln", "invoke SetFocus"}));
}

TEST_F(SapDispatch, CallsPassArgumentsInCallOrder) {
  auto grid = fake_sap_grid("grid", "grid", {"A", "B"}, {"Alpha", "Beta"}, {{"a0", "b0"}, {"a1", "b1"}});
  ComRef<IDispatch> object(new SapStandIn(grid));
  std::vector<VariantGuard> args;
  // Row first, then column, as a script would write it. IDispatch itself takes arguments last to
  // first, so dispatch_call has to turn them round: row 1 and column "B" give "b1".
  args.push_back(VariantGuard::of_i32(1));
  args.push_back(VariantGuard::of_text(L"B"));
  const auto cell = win32::dispatch_call(object.get(), "GetCellValue", args);
  ASSERT_TRUE(cell);
  EXPECT_EQ(win32::variant_text(*cell), "b1");
}

TEST_F(SapDispatch, FindsTheSapGuiEntryInTheRunningObjectTable) {
  const auto scripting = system_sap_scripting();
  EXPECT_FALSE(scripting->running_sap_gui());
  {
    // Both registrations live in this block, so leaving it removes them and the last search finds
    // nothing again.
    auto other = std::make_shared<FakeSapObject>();
    other->properties["Name"] = std::string("other");
    const SapStandInRegistration unrelated(other, L"SomethingElse");
    ASSERT_TRUE(unrelated.registered()) << std::hex << unrelated.result();
    EXPECT_FALSE(scripting->running_sap_gui());

    auto entry = fake_sap_entry({});
    entry->properties["Name"] = std::string("entry");
    const SapStandInRegistration sap(entry, L"SAPGUI");
    ASSERT_TRUE(sap.registered()) << std::hex << sap.result();
    const auto found = scripting->running_sap_gui();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->get_text("Name"), "entry");
    EXPECT_TRUE(found->call_object("GetScriptingEngine", {}));
  }
  EXPECT_FALSE(scripting->running_sap_gui());
}

// An entry whose name fits but which cannot be scripted must neither be returned nor stop the
// search from reaching a usable one.
TEST_F(SapDispatch, SkipsASapGuiEntryWithoutIDispatch) {
  ComRef<IRunningObjectTable> table;
  ASSERT_TRUE(SUCCEEDED(::GetRunningObjectTable(0, table.out())));
  ComRef<IMoniker> moniker;
  ASSERT_TRUE(SUCCEEDED(::CreateItemMoniker(L"!", L"SAPGUI_broken", moniker.out())));
  ComRef<IUnknown> broken(new UnknownOnly());
  DWORD cookie = 0;
  // With this flag the table holds its own strong reference to the object until Revoke is called
  // with the cookie.
  ASSERT_TRUE(
      SUCCEEDED(table->Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, broken.get(), moniker.get(), &cookie)));
  const auto scripting = system_sap_scripting();
  EXPECT_FALSE(scripting->running_sap_gui());
  {
    auto entry = fake_sap_entry({});
    entry->properties["Name"] = std::string("entry");
    // The lower-case name shows that the match ignores case. The broken entry is still registered
    // during this search.
    const SapStandInRegistration sap(entry, L"sapgui");
    ASSERT_TRUE(sap.registered()) << std::hex << sap.result();
    const auto found = scripting->running_sap_gui();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->get_text("Name"), "entry");
  }
  table->Revoke(cookie);
}

}  // namespace
}  // namespace tav::platform
