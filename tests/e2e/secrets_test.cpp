// A whole `tavolin-agent test run` of a test that uses its secrets every way a test author would,
// on a page that writes them in every common encoding into its title, console, requests, a
// download's name and a dialog, and a search of everything the run wrote (stdout, stderr with every
// log line, result.json and each file under --out) for the secrets in each form the run masks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testing/agent_process.h"
#include "testing/temp_dir.h"
#include "testing/test_server.h"

namespace tav::e2e {
namespace {

using testing::exe::Finished;
using testing::exe::run_agent;

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Characters that every encoding writes differently: a space, "&", "+", "/", a quote and a
// non-ASCII letter.
constexpr std::string_view kSecret = "Zq7Wv xK&+/\"\u00e9";
// A token whose base64 holds "+" and "/", so that the URL-safe alphabet differs.
constexpr std::string_view kToken = "t0k~?>>~?>~";

struct Form {
  const char* name;
  std::string text;
};

// The secrets as each encoding writes them. Every form of the password begins with the same four
// bytes, so a clipped piece of any of them is found by that head; the base64 pieces are the
// characters that the secret alone decides when it begins at each offset of a 3-byte group.
const std::vector<Form>& secret_forms() {
  static const std::vector<Form> forms = {
      {"plain", std::string(kSecret)},
      {"JSON-escaped", "Zq7Wv xK&+/\\\"\u00e9"},
      {"JSON-escaped twice", "Zq7Wv xK&+/\\\\\\\"\u00e9"},
      {"form-urlencoded", "Zq7Wv+xK%26%2B%2F%22%C3%A9"},
      {"percent-encoded", "Zq7Wv%20xK%26%2B%2F%22%C3%A9"},
      {"base64 of the UTF-8 bytes", "WnE3V3YgeEsmKy8iw6"},
      {"base64, one byte into a group", "pxN1d2IHhLJisvIsOp"},
      {"base64, two bytes into a group", "acTdXdiB4SyYrLyLDq"},
      {"btoa", "WnE3V3YgeEsmKy8i6"},
      {"btoa, one byte into a group", "pxN1d2IHhLJisvIu"},
      {"btoa, two bytes into a group", "acTdXdiB4SyYrLyLp"},
      {"head", "Zq7W"},
      {"token", std::string(kToken)},
      {"token percent-encoded", "t0k~%3F%3E%3E~%3F%3E~"},
      {"token base64", "dDBrfj8+Pn4/Pn"},
      {"token base64, one byte into a group", "Qwa34/Pj5+Pz5+"},
      {"token base64, two bytes into a group", "0MGt+Pz4+fj8+f"},
      {"token URL-safe base64", "dDBrfj8-Pn4_Pn"},
      {"token URL-safe base64, one byte into a group", "Qwa34_Pj5-Pz5-"},
      {"token URL-safe base64, two bytes into a group", "0MGt-Pz4-fj8-f"},
      {"token head", "t0k~"},
  };
  return forms;
}

std::string replaced_text(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

bool is_image(const fs::path& path) {
  const std::string extension = path.extension().string();
  return extension == ".png" || extension == ".jpg" || extension == ".jpeg";
}

// Every form of the secret that `content` holds, each with a few bytes around it. An image is
// searched for the whole forms only: four bytes may occur in compressed pixels by chance.
std::vector<std::string> leaks(std::string_view content, bool image) {
  std::vector<std::string> found;
  for (const Form& form : secret_forms()) {
    if (image && form.text.size() < kToken.size()) continue;
    const auto at = content.find(form.text);
    if (at == std::string_view::npos) continue;
    const std::size_t from = at > 60 ? at - 60 : 0;
    found.push_back(std::string(form.name) + ": …" +
                    std::string(content.substr(from, 120 + form.text.size())));
  }
  return found;
}

std::string reply_with_request_head(const std::string& head) {
  const std::string body = head.substr(0, head.find("\r\n\r\n"));
  return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

class SecretRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const fs::path pages = fs::path(TAV_SOURCE_DIR) / "tests" / "e2e" / "secrets";
    std::map<std::string, runner::testing::Route> routes;
    for (const char* name : {"login.html", "welcome.html"}) {
      routes[std::string("/") + name] =
          runner::testing::Route{"text/html; charset=utf-8", tav::testing::read_file(pages / name), ""};
    }
    routes["/api/echo"] = runner::testing::Route{.reply = reply_with_request_head};
    server_ = new runner::testing::TestServer(std::move(routes));
  }
  static void TearDownTestSuite() { delete server_; }

  // Runs the sign-in test, changed by `edit`, with its evidence in `out` and every log line on.
  Finished run(const std::function<std::string(std::string)>& edit, const fs::path& out) {
    const fs::path pages = fs::path(TAV_SOURCE_DIR) / "tests" / "e2e" / "secrets";
    const fs::path file = dir_.path() / "sign_in.toml";
    std::ofstream(file) << edit(tav::testing::read_file(pages / "sign_in.toml"));
    const fs::path secrets = dir_.path() / "secrets.toml";
    std::ofstream(secrets) << "shop_password = \"Zq7Wv xK&+/\\\"\u00e9\"\napi_token = \"t0k~?>>~?>~\"\n";
    const std::string address = server_->address();
    const std::vector<std::string> args = {"test",
                                           "run",
                                           file.string(),
                                           "--secrets",
                                           secrets.string(),
                                           "--param",
                                           "port=" + address.substr(address.find(':') + 1),
                                           "--out",
                                           out.string()};
    return run_agent(args, {{"TAVOLIN_NO_SANDBOX", "true"}, {"TAVOLIN_LOG", "trace"}});
  }

  // Fails for each form of the secret in what the run printed or wrote.
  static void expect_no_secret(const Finished& finished, const fs::path& out) {
    std::size_t files = 0;
    for (const std::string& leak : leaks(finished.out, false)) ADD_FAILURE() << "stdout: " << leak;
    for (const std::string& leak : leaks(finished.err, false)) ADD_FAILURE() << "stderr: " << leak;
    std::error_code walked;
    for (const auto& entry : fs::recursive_directory_iterator(out, walked)) {
      if (!entry.is_regular_file()) continue;
      ++files;
      // A kept download takes its name from the page.
      const std::string name = fs::relative(entry.path(), out).string();
      for (const std::string& leak : leaks(name, false)) ADD_FAILURE() << "file name: " << leak;
      for (const std::string& leak : leaks(tav::testing::read_file(entry.path()), is_image(entry.path()))) {
        ADD_FAILURE() << fs::relative(entry.path(), out).string() << ": " << leak;
      }
    }
    // The run did write its trace, captures and pictures: the search covered them.
    EXPECT_FALSE(walked) << out << ": " << walked.message();
    EXPECT_GT(files, 8u);
  }

  static inline runner::testing::TestServer* server_ = nullptr;
  tav::testing::TempDir dir_{"e2e-secrets"};
};

TEST_F(SecretRun, NothingARunWritesHoldsTheSecretInAnyForm) {
  struct Case {
    const char* name;
    std::string marker;
    std::string ending;
    int status;
    std::vector<std::string> in_result;  // texts of result.json, the secret masked in them
  };
  const std::vector<Case> cases = {
      {"cleanup fails after a passing main part",
       "// cleanup ends here",
       "app.assert(false, 'left behind: ' + shown);",
       2,
       {R"("message": "cleanup failed: left behind: You typed <secret:password> twice")"}},
      {"a soft failure, then a failing check",
       "// main part ends here",
       "app.softAssert(false, 'soft: ' + shown);\napp.expectText('#greeting', shown, { timeout: 300 });",
       1,
       {R"("message": "soft: You typed <secret:password> twice")", R"("message": "expectText: )"}},
      {"a thrown error",
       "// main part ends here",
       "throw new Error('gave up after ' + shown);",
       2,
       {R"("message": "script error: gave up after You typed <secret:password> twice")"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = dir_.path() / "out";
    fs::remove_all(out);
    const Finished finished =
        run([&](std::string test) { return replaced_text(std::move(test), c.marker, c.ending); }, out);
    EXPECT_EQ(finished.status, c.status) << finished.out;
    // The page received the secret, read it back, and the run showed it masked.
    EXPECT_THAT(finished.out, HasSubstr("the page shows: You typed <secret:password> twice")) << finished.out;
    const std::string result = tav::testing::read_file(out / "result.json");
    for (const std::string& text : c.in_result) EXPECT_THAT(result, HasSubstr(text));
    expect_no_secret(finished, out);
  }
  bool sent = false;
  for (const std::string& head : server_->requests())
    sent = sent || head.find("Zq7Wv%20xK%26") != std::string::npos;
  EXPECT_TRUE(sent) << "the page never sent the secret";
  // The page sent its encoded forms, in a header too: btoa of the password and the token's base64.
  for (const std::string_view form : {"x-form: WnE3V3YgeEsmKy8i6Q==", "x-form: dDBrfj8+Pn4/Pn4="}) {
    bool carried = false;
    for (const std::string& head : server_->requests())
      carried = carried || head.find(form) != std::string::npos;
    EXPECT_TRUE(carried) << form;
  }
}

}  // namespace
}  // namespace tav::e2e
