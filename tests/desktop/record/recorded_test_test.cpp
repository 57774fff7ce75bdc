#include "desktop/record/recorded_test.h"

#include <gtest/gtest.h>

namespace tav::desktop::record {
namespace {

RecordedElement element(std::string role, std::string name, std::string window = "Main") {
  RecordedElement recorded;
  recorded.role = std::move(role);
  recorded.name = std::move(name);
  recorded.window = std::move(window);
  return recorded;
}

std::string script_of(const std::string& document) {
  std::size_t start = document.find("script = '''\n");
  if (start == std::string::npos) return "<no multi-line script>";
  start += 13;
  return document.substr(start, document.find("\n'''", start) - start);
}

TEST(RecordedTest, NoStepsGiveAnOpenStepAndNamesFromTheApp) {
  EXPECT_EQ(write_recorded_test(RecordOptions{}, {}),
            "apiVersion = \"v1\"\nkind = \"Test\"\n\n[metadata]\nname = \"desktop-app-recorded\"\nowner = "
            "\"team-platform\"\n\n[spec]\ntimeout = \"60s\"\ndesktop = { app = \"Desktop App\" }\nscript = "
            "'''\napp.step(\"open\");\n'''\n");
  std::string named = write_recorded_test(RecordOptions{" Notes ", " Log in! ", " qa "}, {});
  EXPECT_NE(named.find("name = \"log-in\"\nowner = \"qa\""), std::string::npos);
  EXPECT_NE(named.find("desktop = { app = \"Notes\" }"), std::string::npos);
  EXPECT_NE(write_recorded_test(RecordOptions{"!!!", "", ""}, {}).find("name = \"recorded-desktop-test\""),
            std::string::npos);
}

TEST(RecordedTest, AClickIntoAFieldBeforeTypingFoldsIntoTheFill) {
  RecordedElement field = element("edit", "User");
  std::vector<RecordedStep> steps{step::WindowChange{"Main"}, step::Click{field, 1, 0},
                                  step::Fill{field, "ann"}};
  EXPECT_EQ(script_of(write_recorded_test({}, steps)),
            "app.step(\"main\");\napp.fill({ role: \"edit\", name: \"User\" }, \"ann\");");
  steps = {step::Click{field, 2, 0}, step::Fill{field, "ann"}};
  EXPECT_EQ(script_of(write_recorded_test({}, steps)),
            "app.step(\"main\");\napp.click({ role: \"edit\", name: \"User\" }, { count: 2 });\n"
            "app.fill({ role: \"edit\", name: \"User\" }, \"ann\");");
  steps = {step::Fill{field, "a"}, step::Click{field, 1, 0}, step::Fill{field, "b"}};
  EXPECT_EQ(script_of(write_recorded_test({}, steps)),
            "app.step(\"main\");\napp.fill({ role: \"edit\", name: \"User\" }, \"b\");");
}

TEST(RecordedTest, StepNamesFollowTheWindows) {
  std::vector<RecordedStep> steps{step::WindowChange{"Main Window"}, step::WindowChange{"main window!"},
                                  step::WindowChange{"Main-Window"}, step::WindowChange{"???"},
                                  step::WindowChange{"!!"},          step::WindowChange{"A"},
                                  step::WindowChange{"B"},           step::WindowChange{"A"},
                                  step::WindowChange{"   "}};
  EXPECT_EQ(script_of(write_recorded_test({}, steps)),
            "app.step(\"main-window\");\n\napp.step(\"main-window-2\");\n\napp.step(\"main-window-3\");\n\n"
            "app.step(\"window\");\n\n"
            "app.step(\"window-2\");\n\napp.step(\"a\");\n\napp.step(\"b\");\n\napp.step(\"a-2\");");
  std::string sixty(60, 'x');
  EXPECT_NE(
      write_recorded_test({}, {step::WindowChange{sixty}}).find("app.step(\"" + std::string(48, 'x') + "\")"),
      std::string::npos);
}

TEST(RecordedTest, ClicksPressesAndButtons) {
  RecordedElement ok = element("button", "OK");
  ok.within = uia::Container{"pane", "Tools", ""};
  RecordedElement icon = element("image", "");
  icon.class_name = "Icon";
  std::vector<RecordedStep> steps{step::Click{ok, 1, 1},          step::Click{ok, 2, 2},
                                  step::Click{icon, 1, 0},        step::Press{"Control+s", "Main"},
                                  step::Press{"Alt+Tab", "Main"}, step::Press{"  ", "Main"}};
  EXPECT_EQ(script_of(write_recorded_test({}, steps)),
            "app.step(\"main\");\n"
            "app.click({ role: \"button\", name: \"OK\", within: { role: \"pane\", name: \"Tools\" } }, { "
            "button: \"right\" });\n"
            "app.click({ role: \"button\", name: \"OK\", within: { role: \"pane\", name: \"Tools\" } }, { "
            "count: 2, button: "
            "\"middle\" });\n"
            "app.click({ role: \"image\", className: \"Icon\" });\n"
            "app.press(\"Control+s\");");
}

TEST(RecordedTest, PasswordsBecomeOneSecret) {
  RecordedElement password = element("edit", "User Password");
  RecordedElement pin = element("edit", "PIN");
  pin.password = true;
  std::string document = write_recorded_test({}, {step::Fill{password, ""}, step::Fill{pin, ""}});
  EXPECT_EQ(script_of(document),
            "app.step(\"main\");\napp.fill({ role: \"edit\", name: \"User Password\" }, "
            "app.secret(\"password\"));\n"
            "app.fill({ role: \"edit\", name: \"PIN\" }, app.secret(\"password\"));");
  EXPECT_TRUE(document.ends_with("'''\n\n[spec.secrets]\npassword = { required = true }\n"));
}

TEST(RecordedTest, ThreeQuotesMakeTheScriptOneString) {
  std::string document = write_recorded_test({}, {step::Fill{element("edit", "Note"), "a'''b"}});
  EXPECT_NE(document.find(
                "script = \"app.step(\\\"main\\\");\\napp.fill({ role: \\\"edit\\\", name: \\\"Note\\\" }, "
                "\\\"a'''b\\\");\"\n"),
            std::string::npos)
      << document;
}

TEST(RecordedTest, PasswordFields) {
  struct Case {
    RecordedElement element;
    bool password;
  };
  RecordedElement id_pwd = element("edit", "");
  id_pwd.automation_id = "txtPwd";
  RecordedElement sap = element("text", "Field");
  sap.class_name = "guipasswordfield";
  const Case cases[] = {
      {element("edit", "User Password"), true},    {id_pwd, true},
      {element("text", "Password"), false},        {sap, true},
      {element("TextBox", "Secret answer"), true}, {element("edit", "Name"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.element.role + " " + c.element.name);
    EXPECT_EQ(is_password_field(c.element), c.password);
  }
}

TEST(RecordedTest, SameElement) {
  RecordedElement left = element("Button", " OK ");
  RecordedElement right = element("button", "OK");
  EXPECT_TRUE(same_element(left, right));
  right.within = uia::Container{"pane", "P", ""};
  EXPECT_FALSE(same_element(left, right));
  left.within = uia::Container{"pane", "P", ""};
  EXPECT_TRUE(same_element(left, right));
  left.name = "ok";
  EXPECT_FALSE(same_element(left, right));
}

TEST(RecordedTest, NamesKeepUnicodeLettersAndOnlyStepNamesAreCut) {
  // Each window title against its step name: non-ASCII letters are letters of the name, and a step
  // name of more than 48 bytes is cut where no character is split.
  std::string thirty_e_acute;
  for (int count = 0; count < 30; ++count) thirty_e_acute += "\u00e9";
  const struct {
    std::string title;
    std::string step;
  } cases[] = {
      {"\u00dcbersicht", "\u00fcbersicht"},
      {"\u53d7\u6ce8 \u2014 Orders", "\u53d7\u6ce8-orders"},
      {"  \u00dcn\u00efcode__Step 2 ", "\u00fcn\u00efcode-step-2"},
      {thirty_e_acute, thirty_e_acute.substr(0, 48)},
      {"a" + thirty_e_acute, "a" + thirty_e_acute.substr(0, 46)},
      {std::string(47, 'x') + "-yz", std::string(47, 'x')},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.title);
    EXPECT_EQ(script_of(write_recorded_test({}, {step::WindowChange{test.title}})),
              "app.step(\"" + test.step + "\");");
  }
  // The document's name is not cut; one that is no object name gives way to the next choice.
  const std::string sixty(60, 'n');
  const struct {
    RecordOptions options;
    std::string name;
  } documents[] = {
      {{"", "Orders " + sixty, ""}, "orders-" + sixty},
      {{"\u00dcbersicht", "\u00dcbersicht", ""}, "recorded-desktop-test"},
      {{"Orders", "\u53d7\u6ce8", ""}, "orders-recorded"},
  };
  for (const auto& test : documents) {
    SCOPED_TRACE(test.name);
    EXPECT_NE(write_recorded_test(test.options, {}).find("name = \"" + test.name + "\""), std::string::npos);
  }
}

}  // namespace
}  // namespace tav::desktop::record
