// A scripted SAP GUI session for the tests of the SAP layer: a logon-like main window with the
// usual controls and a grid, and a second, modal window. Shared by the tests on the fake and, under
// wine, by those that serve the same tree through COM.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/fakes/fake_sap_scripting.h"

namespace tav::desktop::testing {

// The main window's id and the start of the ids built from it. The modal window's ids are spelled
// out, since they end in wnd[1].
inline constexpr std::string_view kSapWindowId = "/app/con[0]/ses[0]/wnd[0]";

// Pointers into one tree: entry leads to the session, the session to its windows and those to the
// controls. A change made through a member is what the layer reads next.
struct SapScenario {
  platform::FakeSapObjectPtr main_window;
  platform::FakeSapObjectPtr user_area;
  platform::FakeSapObjectPtr user_field;
  platform::FakeSapObjectPtr password;
  platform::FakeSapObjectPtr save;
  platform::FakeSapObjectPtr remember;
  platform::FakeSapObjectPtr express;
  platform::FakeSapObjectPtr standard;
  platform::FakeSapObjectPtr country;
  platform::FakeSapObjectPtr orders;
  platform::FakeSapObjectPtr modal;
  platform::FakeSapObjectPtr session;
  platform::FakeSapObjectPtr entry;
};

// Gives the full id of a control in the user area: "btnSAVE" becomes
// "/app/con[0]/ses[0]/wnd[0]/usr/btnSAVE".
inline std::string sap_child_id(std::string_view name) {
  return std::string(kSapWindowId) + "/usr/" + std::string(name);
}

// Builds a new tree on each call, so a test may change its own freely. The order of the additions
// is the tree order, which the expected window text relies on, and the tests count nine children
// in the user area.
inline SapScenario sap_scenario() {
  using namespace platform;
  SapScenario s;
  s.main_window = fake_sap_component(std::string(kSapWindowId), "GuiMainWindow", "wnd[0]",
                                     "Create Sales Order", {0, 0, 1024, 768});
  // Has no text on purpose of labelling: where it serves as a container, its scripting name "usr"
  // is used instead.
  s.user_area = fake_sap_add(s.main_window, fake_sap_component(std::string(kSapWindowId) + "/usr",
                                                               "GuiUserArea", "usr", "", {0, 40, 1024, 700}));
  fake_sap_add(s.user_area,
               fake_sap_component(sap_child_id("lblUSER"), "GuiLabel", "lblUSER", "User", {10, 50, 60, 20}));
  s.user_field = fake_sap_add(s.user_area,
                              fake_sap_text_field(sap_child_id("txtUSER"), "txtUSER", "", {80, 50, 120, 20}));
  // Holds a recognisable text, so a test can search the output for it and show that it does not
  // appear.
  s.password = fake_sap_add(s.user_area, fake_sap_component(sap_child_id("pwdPASS"), "GuiPasswordField",
                                                            "pwdPASS", "hunter2", {80, 80, 120, 20}));
  // Lets Text be set on this object, which comes from the general component builder.
  s.password->writable.insert("Text");
  s.save = fake_sap_add(s.user_area,
                        fake_sap_button(sap_child_id("btnSAVE"), "btnSAVE", "Save", {300, 50, 60, 24}));
  s.remember = fake_sap_add(s.user_area, fake_sap_check_box(sap_child_id("chkREMEMBER"), "chkREMEMBER",
                                                            "Remember me", false, {10, 110, 120, 20}));
  s.express = fake_sap_add(s.user_area, fake_sap_radio_button(sap_child_id("radEXPRESS"), "radEXPRESS",
                                                              "Express", true, {10, 140, 100, 20}));
  s.standard = fake_sap_add(s.user_area, fake_sap_radio_button(sap_child_id("radSTANDARD"), "radSTANDARD",
                                                               "Standard", false, {120, 140, 100, 20}));
  // The third item has a key but an empty text.
  s.country = fake_sap_add(
      s.user_area, fake_sap_combo_box(sap_child_id("cmbCOUNTRY"), "cmbCOUNTRY",
                                      {{"DE", "Germany"}, {"FR", "France"}, {"US", ""}}, {10, 170, 150, 20}));
  // The id has several segments below the user area, but the grid is added as its direct child.
  // The uneven spaces, the empty title and the blank row are there for the table reader to tidy
  // up.
  s.orders = fake_sap_add(
      s.user_area,
      fake_sap_grid(sap_child_id("cntlORDERS/shellcont/shell"), "shell", {"VBELN", "KUNNR", "NETWR"},
                    {"Order", "  Customer ", ""},
                    {{"4711", "ACME  Corp", "10.00"}, {"", " ", ""}, {"4712", "Globex", "20.50"}},
                    {10, 200, 600, 300}));
  s.modal = fake_sap_component("/app/con[0]/ses[0]/wnd[1]", "GuiModalWindow", "wnd[1]", "Information",
                               {200, 200, 300, 200});
  // Hangs directly below the modal window, although its id names a toolbar in between.
  fake_sap_add(s.modal, fake_sap_button("/app/con[0]/ses[0]/wnd[1]/tbar[0]/btn[0]", "btn[0]", "Continue",
                                        {220, 360, 60, 24}));
  // The number is the position of the active window, here the main one. The modal window is in the
  // session but not active.
  s.session = fake_sap_session({s.main_window, s.modal}, 0);
  // The outer list holds connections and the inner one their sessions: one connection with one
  // session.
  s.entry = fake_sap_entry({{s.session}});
  return s;
}

// The bench's session: a main window of 2,000 components: 20 groups of labels and fields, a grid, and the
// button that the find looks for last in tree order.
inline platform::FakeSapObjectPtr sap_bench_entry() {
  using namespace platform;
  auto window =
      fake_sap_component("/app/con[0]/ses[0]/wnd[0]", "GuiMainWindow", "wnd[0]", "Bench", {0, 0, 1024, 768});
  auto area =
      fake_sap_add(window, fake_sap_component("/app/con[0]/ses[0]/wnd[0]/usr", "GuiUserArea", "usr", ""));
  // Counts components, starting with the window and the user area. The grid and the target button
  // follow later, so the groups have to stop at 1998 to reach 2,000.
  int made = 2;
  for (int group = 0; group < 20; ++group) {
    const std::string group_id = "/app/con[0]/ses[0]/wnd[0]/usr/box" + std::to_string(group);
    auto box = fake_sap_add(area, fake_sap_component(group_id, "GuiBox", "box" + std::to_string(group), ""));
    ++made;
    // The first 19 groups add 100 components each, the box and 99 controls, which brings the count
    // from 2 to 1902. The last box makes 1903, so the limit leaves room for 95 controls there.
    for (int i = 0; i < 99 && made < 1998; ++i, ++made) {
      // Names do not repeat, because i stays below 99 while groups are 100 apart. Group 3 with i
      // at 7 gives "txt307".
      const std::string name = (i % 2 == 0 ? "lbl" : "txt") + std::to_string(group * 100 + i);
      if (i % 2 == 0) {
        fake_sap_add(box, fake_sap_component(group_id + "/" + name, "GuiLabel", name, "Label " + name));
      } else {
        fake_sap_add(box, fake_sap_text_field(group_id + "/" + name, name, "value " + name));
      }
    }
  }
  std::vector<std::string> columns;
  std::vector<std::string> titles;
  for (int c = 0; c < 10; ++c) {
    columns.push_back("COL" + std::to_string(c));
    titles.push_back("Column " + std::to_string(c));
  }
  std::vector<std::vector<std::string>> rows;
  for (int r = 0; r < 100; ++r) {
    std::vector<std::string> row;
    for (int c = 0; c < 10; ++c) row.push_back("cell " + std::to_string(r) + "/" + std::to_string(c));
    rows.push_back(std::move(row));
  }
  fake_sap_add(area, fake_sap_grid("/app/con[0]/ses[0]/wnd[0]/usr/grid", "grid", columns, titles, rows));
  // Added after everything else, so a search in tree order passes all other components before it
  // gets here.
  fake_sap_add(area, fake_sap_button("/app/con[0]/ses[0]/wnd[0]/usr/btnTARGET", "btnTARGET", "Target"));
  return fake_sap_entry({{fake_sap_session({window})}});
}

}  // namespace tav::desktop::testing
