#include <gtest/gtest.h>

#include "desktop/record/recorded_test.h"
#include "spec/file/loader.h"

namespace tav::desktop::record {
namespace {

// What the recorder writes is a test document the project's own loader accepts as it is.
TEST(RecordedDocument, TheSpecificationLoaderAcceptsIt) {
  RecordedElement user{"edit", "User", "", "", "Login", std::nullopt, false};
  RecordedElement password{"edit", "Password", "pwd", "", "Login", std::nullopt, false};
  RecordedElement ok{"button", "OK", "", "", "Login", uia::Container{"pane", "Form", ""}, false};
  std::vector<std::vector<RecordedStep>> cases{
      {},
      {step::WindowChange{"Login"}, step::Click{user, 1, 0}, step::Fill{user, "ann \"the\" admin"},
       step::Fill{password, ""}, step::Click{ok, 2, 1}, step::Press{"Enter", "Login"}},
      {step::Fill{user, "a'''b\tc"}},
      {step::WindowChange{"\u00dcbersicht \u53d7\u6ce8"}},
  };
  for (std::size_t index = 0; index < cases.size(); ++index) {
    SCOPED_TRACE(index);
    // The app and the name of the last case are its window's title, which is no object name.
    const std::string app = index == 3 ? "\u00dcbersicht \u53d7\u6ce8" : "";
    std::string document = write_recorded_test(RecordOptions{app, app, "team-platform"}, cases[index]);
    auto loaded = spec::load_spec_file("tests/recorded.toml", document);
    if (!loaded) {
      for (const auto& finding : loaded.error()) ADD_FAILURE() << finding.message << "\n" << document;
    }
  }
}

}  // namespace
}  // namespace tav::desktop::record
