// The script's `app` calls carried out through the dispatcher on a real page in headless Chromium,
// the page reaching its server through a real guard proxy: element actions and keys, pointer and
// scroll, reads and their masking of the test's secrets, screenshots, waits, pages, dialogs,
// cookies, uploads and the download hand-over, and the script's own HTTP requests.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "base/json/value.h"
#include "base/text/quote.h"
#include "real_run.h"
#include "runner/proxy/guard_proxy.h"
#include "runner/proxy/host_policy.h"
#include "runner/steps/dispatch.h"
#include "runner/steps/step_loop.h"
#include "testing/json_members.h"
#include "testing/test_server.h"

namespace tav::runner::steps {
namespace {

using namespace std::chrono_literals;
using tav::testing::member_at;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::Route;
using ::testing::StartsWith;
using testing::TestServer;

namespace fs = std::filesystem;

constexpr std::string_view kSecret = "hunter2-secret";

// One form page with something for every call, a second page, a file to download and an API.
std::map<std::string, Route> dispatch_routes() {
  auto routes = TestServer::html({
      {"/",
       "<title>form</title>"
       "<input id=name oninput=\"for (const id of ['echo', 'pin']) document.getElementById(id).textContent = "
       "this.value\">"
       // Of a fixed height, so that what it shows moves nothing under the pointer.
       "<p id=echo style=height:20px></p>"
       "<p id=hover onmouseover=\"this.textContent = 'hovered'\">hover me</p>"
       "<label><input id=agree type=checkbox onchange=\"echo.textContent = 'agree ' + this.checked\"> "
       "agree</label>"
       "<select id=size onchange=\"echo.textContent = 'size ' + this.value\">"
       "<option>S</option><option>M</option><option>L</option></select>"
       "<button id=go onclick=\"echo.textContent = 'clicked ' + (this.value = +this.value + 1)\" "
       "value=0>Go</button>"
       "<div id=from style=\"width:40px;height:40px;background:red\" "
       "onmousedown=\"moved.textContent = 'down on from'\"></div>"
       "<div id=to style=\"width:40px;height:40px;background:blue\" "
       "onmouseup=\"moved.textContent += ', up on to'\"></div>"
       "<p id=moved></p>"
       "<table id=t><tr><th>user</th><th>pin</th></tr><tr><td>ann</td><td id=pin></td></tr></table>"
       "<input id=file type=file multiple onchange=\"echo.textContent = [...this.files].map(f => f.name + ' "
       "' + "
       "f.size).join(', ')\">"
       "<input id=single type=file>"
       "<button id=chooser onclick=\"document.getElementById('hidden').click()\">choose</button>"
       "<input id=hidden type=file style=display:none onchange=\"echo.textContent = 'chose ' + "
       "this.files[0].name\">"
       "<button id=ask onclick=\"echo.textContent = confirm('Send ' + document.getElementById('name').value "
       "+ "
       "'?') ? 'sent' : 'kept'\">ask</button>"
       "<a id=report href=/report.csv download>report</a>"
       "<button id=popup onclick=\"window.open('/second.html')\">open</button>"
       "<button id=post onclick=\"fetch('/api/hello', {method: 'POST'})\">post</button>"
       "<p id=at></p>"
       "<div style=height:3000px></div>"
       "<script>onscroll = () => at.textContent = 'at ' + Math.round(scrollY)</script>"},
      {"/second.html", "<title>second</title><p>second page</p>"},
      // Two buttons named by spans that the page shows apart: the first by the secret's halves.
      {"/labels.html",
       "<title>labels</title>"
       "<button aria-labelledby=\"h1 h2\">sign</button>"
       "<p><span id=h1>hunter2</span> comes first, then <span id=h2>-secret</span></p>"
       "<button aria-labelledby=\"o1 o2\">x</button>"
       "<p><span id=o1>Save</span> or <span id=o2>draft</span></p>"},
      // Values that end with the secret's first 8 characters, in fields that cannot have cut them,
      // and a field whose maxlength cuts the secret typed into it.
      {"/fields.html",
       "<title>fields</title>"
       "<input id=mail type=email value=qa@shop.test>"
       "<input id=note value=\"ticket hunter2-\">"
       "<input id=roomy maxlength=40 value=\"order hunter2-\">"
       "<input id=bounded maxlength=10>"},
  });
  routes["/"].extra_headers = "Set-Cookie: token=" + std::string(kSecret) + "; Path=/\r\n";
  routes["/report.csv"] = Route{.content_type = "text/csv",
                                .body = "user,pin\nann,1\n",
                                .extra_headers = "Content-Disposition: attachment; filename=report.csv\r\n"};
  routes["/api/hello"] = Route{.content_type = "text/plain", .body = "hello from the server"};
  routes["/api/echo-secret"] =
      Route{.content_type = "text/plain", .body = "the pin is " + std::string(kSecret)};
  return routes;
}

class DispatchRealTest : public testing::RealRunTest {
 protected:
  void SetUp() override {
    SuiteBrowserTest::SetUp();
    if (HasFatalFailure()) return;
    input_.secrets = {{"password", std::string(kSecret)}};
    input_.evidence = spec::EvidenceMode::Always;
    // The page and the script's requests go through a real guard that admits the server alone.
    auto bind =
        [this](std::shared_ptr<const std::vector<std::string>> hosts) -> Result<page::GuardProxyHandle> {
      auto bound = proxy::bind_guard_proxy(
          runtime_->executor(),
          {.allowed_hosts = std::make_shared<const proxy::AllowedHosts>(proxy::allowed_hosts(*hosts, {}))});
      if (!bound) return std::move(bound).error();
      guard_ = std::move(bound).value();
      return page::GuardProxyHandle{"127.0.0.1:" + std::to_string(guard_->port()), nullptr};
    };
    open_run(server_.url("/"), std::move(bind), hosts_);
    if (HasFatalFailure()) return;
    state_->guard_proxy = http::ProxyAddress{"127.0.0.1", guard_->port()};
    const auto start = call_json("navigate", json::Value::array({server_.url("/")}));
    ASSERT_TRUE(start.has_value()) << start.error().message();
  }

  void TearDown() override {
    RealRunTest::TearDown();
    guard_.reset();
  }

  api::StepResult<json::Value> call_json(std::string_view op, json::Value args) {
    return run(dispatch_step(*state_, op, args));
  }
  api::StepResult<json::Value> call(std::string_view op, std::string_view args) {
    return call_json(op, json::parse(args).value());
  }
  // The answer of a call that must succeed; null after reporting its failure.
  json::Value answer(std::string_view op, std::string_view args) {
    auto answered = call(op, args);
    EXPECT_TRUE(answered.has_value()) << op << " " << args << ": " << answered.error().message();
    return answered ? std::move(answered).value() : json::Value();
  }
  std::string read(std::string_view selector) {
    const auto text = answer("readText", json::write_compact(json::Value::array({selector})));
    return text.is_string() ? text.get<std::string>() : "";
  }

  fs::path uploads() const { return opened_->files->dir() / "uploads"; }

  TestServer server_{dispatch_routes()};
  std::unique_ptr<proxy::GuardProxy> guard_;
  const std::shared_ptr<const std::vector<std::string>> hosts_ =
      std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"127.0.0.1"});
};

// A secret filled into a field must not come back to the script through anything read from the
// page: reads, descriptions, waits, tables, snapshots, dialogs and cookies.
TEST_F(DispatchRealTest, MasksTheTestsSecretsInEveryAnswerReadFromThePage) {
  ASSERT_TRUE(call("fill", R"(["#name", {"secret": "password"}])").has_value());
  ASSERT_TRUE(call("answerDialogs", R"([{"accept": true}])").has_value());
  ASSERT_TRUE(call("click", R"(["#ask"])").has_value());
  struct Read {
    std::string_view op;
    std::string_view args;
    bool names_the_secret;  // the answer shows where the secret was
  };
  const Read reads[] = {
      {"readText", R"(["#pin"])", true},
      {"readText", "[null]", true},
      {"find", R"(["#pin"])", true},
      {"waitFor", R"(["#pin"])", true},
      {"expectText", R"(["#pin", "<secret:password>"])", true},
      {"readTable", R"(["#t"])", true},
      {"snapshot", "[]", false},
      {"waitFor", R"([{"dialog": "Send"}])", true},
      {"cookies", "[]", true},
      {"request", R"(["GET", "/api/echo-secret"])", true},
  };
  const std::string secret(kSecret);
  for (const auto& [op, args, names_the_secret] : reads) {
    SCOPED_TRACE(std::string(op) + " " + std::string(args));
    const auto text = json::write_compact(answer(op, args));
    EXPECT_THAT(text, Not(HasSubstr(secret)));
    if (names_the_secret) {
      EXPECT_THAT(text, HasSubstr("<secret:password>"));
    }
  }
  EXPECT_EQ(read("#echo"), "sent");
}

// A name that the browser computes from other nodes holds their texts: where the mask changes it,
// the texts of those nodes show no piece of the secret either in what the run keeps; an ordinary
// label stays as it is. The script reads its own snapshot with the secret's exact forms masked
// only, as it reads each label's own text: the labels' texts stay as they are there.
TEST_F(DispatchRealTest, MasksTheLabelsOfANameThatHoldsASecret) {
  ASSERT_TRUE(call_json("navigate", json::Value::array({server_.url("/labels.html")})).has_value());
  const auto read = json::write_compact(answer("snapshot", "[]"));
  EXPECT_THAT(read, HasSubstr(R"({"name":"hunter2","role":"text"})"));
  EXPECT_THAT(read, HasSubstr(R"({"name":"-secret","role":"text"})"));
  state_->steps.push_back(api::Step{.name = "labels"});
  auto captured = [this]() -> boost::asio::awaitable<bool> {
    co_await capture_step_evidence(*state_, state_->steps.size() - 1, std::nullopt, true);
    co_return true;
  };
  EXPECT_TRUE(run(captured()));
  std::string text;
  for (const auto& item : state_->evidence) {
    if (item.kind == api::EvidenceKind::Snapshot) text = json::write_compact(json::parse(item.bytes).value());
  }
  EXPECT_THAT(text, HasSubstr(R"("name":"<secret:password>")"));
  EXPECT_THAT(text, Not(HasSubstr("hunter2")));
  EXPECT_THAT(text, Not(HasSubstr("-secret")));
  EXPECT_THAT(text, HasSubstr(R"("name":"Save draft")"));
  EXPECT_THAT(text, HasSubstr(R"({"name":"Save","role":"text"})"));
  EXPECT_THAT(text, HasSubstr(R"({"name":"draft","role":"text"})"));
  EXPECT_THAT(text, HasSubstr(R"({"name":"comes first, then","role":"text"})"));
}

// A field's maxlength cuts what is typed without a sign, so the end of its value may be the head of
// a secret: every field's value was masked so, and a value that merely ended with a secret's first
// characters read as the secret. Only a field whose maxlength its value reaches is masked so now.
TEST_F(DispatchRealTest, MasksTheEndOfAFieldsValueOnlyWhereItsMaxlengthCanHaveCutIt) {
  ASSERT_TRUE(call_json("navigate", json::Value::array({server_.url("/fields.html")})).has_value());
  ASSERT_TRUE(call("click", R"(["#bounded"])").has_value());
  ASSERT_TRUE(call("typeText", R"([{"secret": "password"}])").has_value());
  const auto text = json::write_compact(answer("snapshot", "[]"));
  EXPECT_THAT(text, HasSubstr(R"("value":"qa@shop.test")"));
  EXPECT_THAT(text, HasSubstr(R"("value":"ticket hunter2-")"));
  EXPECT_THAT(text, HasSubstr(R"({"name":"ticket hunter2-","role":"text"})"));
  EXPECT_THAT(text, HasSubstr(R"("value":"order hunter2-")"));
  EXPECT_THAT(text, HasSubstr(R"("value":"<secret:password>")"));
  EXPECT_THAT(text, Not(HasSubstr(kSecret.substr(0, 10))));
}

TEST_F(DispatchRealTest, ActsOnTheFormWithClicksKeysOptionsAndThePointer) {
  ASSERT_TRUE(call("click", R"(["#go", {"count": 2}])").has_value());
  EXPECT_EQ(read("#echo"), "clicked 2");
  ASSERT_TRUE(call("check", R"(["#agree"])").has_value());
  EXPECT_EQ(read("#echo"), "agree true");
  ASSERT_TRUE(call("select", R"(["#size", "L"])").has_value());
  EXPECT_EQ(read("#echo"), "size L");
  ASSERT_TRUE(call("hover", R"(["#hover"])").has_value());
  EXPECT_EQ(read("#hover"), "hovered");
  ASSERT_TRUE(call("drag", R"(["#from", "#to"])").has_value());
  EXPECT_EQ(read("#moved"), "down on from, up on to");

  ASSERT_TRUE(call("fill", R"(["#name", "ab"])").has_value());
  EXPECT_EQ(read("#echo"), "ab");
  ASSERT_TRUE(call("clear", R"(["#name"])").has_value());
  ASSERT_TRUE(call("click", R"(["#name"])").has_value());
  ASSERT_TRUE(call("typeText", R"(["x\u00e9"])").has_value());
  ASSERT_TRUE(call("press", R"(["Backspace"])").has_value());
  ASSERT_TRUE(call("typeText", R"(["y"])").has_value());
  EXPECT_EQ(read("#echo"), "xy");

  const auto found = call("find", R"([["#missing", "#agree"]])");
  ASSERT_TRUE(found.has_value()) << found.error().message();
  EXPECT_EQ(member_at(found.value(), "/tag"), "input");
  EXPECT_EQ(member_at(found.value(), "/role"), "checkbox");
  EXPECT_THAT(state_->output, HasSubstr("selector fallback: matched #2"));
  EXPECT_EQ(answer("find", R"(["#missing"])"), json::Value());

  ASSERT_TRUE(call("scroll", R"([null, {"y": 400}])").has_value());
  EXPECT_THAT(read("#at"), StartsWith("at "));
  EXPECT_NE(read("#at"), "at 0");
  ASSERT_TRUE(call("clickAt", "[1, 1]").has_value());

  const auto missed = call("expectText", R"([null, "nowhere", {"timeout": 0}])");
  ASSERT_FALSE(missed.has_value());
  EXPECT_EQ(missed.error().kind(), api::StepError::Kind::Fail);
  EXPECT_THAT(missed.error().message(), StartsWith("expected \"nowhere\" in page, got \""));
  EXPECT_EQ(answer("expectText", R"(["#echo", "x"])"), "xy");
}

// Pictures taken before the script's first step belong to a "start" step, not to a step that does
// not exist, and each keeps a name of its own.
TEST_F(DispatchRealTest, ScreenshotsBeforeAnyStepOpenTheStartStep) {
  options_.capture_always = true;
  ASSERT_TRUE(state_->steps.empty());
  EXPECT_EQ(answer("screenshot", "[null]"), json::Value());
  EXPECT_EQ(answer("screenshot", "[null]"), json::Value());
  ASSERT_EQ(state_->steps.size(), 1u);
  EXPECT_EQ(state_->steps[0].name, "start");
  ASSERT_EQ(state_->evidence.size(), 2u);
  EXPECT_EQ(state_->evidence[0].part, "01-start-shot1.png");
  EXPECT_EQ(state_->evidence[1].part, "01-start-shot2.png");
  EXPECT_EQ(state_->evidence[0].kind, api::EvidenceKind::Screenshot);
  EXPECT_EQ(state_->evidence[0].media_type, "image/png");
  EXPECT_EQ(state_->evidence[0].bytes.substr(1, 3), "PNG");
  EXPECT_EQ(state_->steps[0].evidence, (std::vector<std::uint64_t>{0, 1}));
}

TEST_F(DispatchRealTest, UploadsToAnInputAndThroughAChooserAndHandsOverADownload) {
  ASSERT_TRUE(
      call("upload", R"(["#file", [{"name": "notes.txt", "text": "hi"}, {"name": "b.csv", "text": "1"}]])")
          .has_value());
  EXPECT_EQ(state_->details.arg,
            json::parse(R"([{"name":"notes.txt","size":2},{"name":"b.csv","size":1}])").value());
  EXPECT_EQ(read("#echo"), "notes.txt 2, b.csv 1");
  EXPECT_TRUE(fs::exists(uploads() / "1" / "notes.txt"));

  const auto chosen = call("upload", R"(["#chooser", {"name": "one.txt", "base64": "aGk="}])");
  ASSERT_TRUE(chosen.has_value()) << chosen.error().message();
  EXPECT_EQ(read("#echo"), "chose one.txt");
  EXPECT_TRUE(fs::exists(uploads() / "2" / "one.txt"));

  const auto two =
      call("upload", R"(["#single", [{"name": "a.txt", "text": ""}, {"name": "b.txt", "text": ""}]])");
  ASSERT_FALSE(two.has_value());
  EXPECT_EQ(two.error().message(), "{ css: \"#single\" } takes one file, not 2");

  ASSERT_TRUE(call("click", R"(["#report"])").has_value());
  const auto download = call("waitFor", R"([{"download": "report"}])");
  ASSERT_TRUE(download.has_value()) << download.error().message();
  EXPECT_EQ(member_at(download.value(), "/name"), "report.csv");
  EXPECT_EQ(member_at(download.value(), "/size"), 15);
  EXPECT_EQ(member_at(download.value(), "/text"), "user,pin\nann,1\n");
  EXPECT_EQ(member_at(download.value(), "/url"), server_.url("/report.csv"));
  EXPECT_EQ(member_at(download.value(), "/sha256").get<std::string>().size(), 64u);
  EXPECT_EQ((*state_->details.result)["name"], "report.csv");
}

// The test's own files are named by the server: a name that would leave the upload folder is
// refused, and nothing is written outside it.
TEST_F(DispatchRealTest, AnUploadNeverWritesOutsideItsFolder) {
  for (const std::string name : {"../escape.txt", "sub/escape.txt", "sub\\escape.txt", ".", ".."}) {
    SCOPED_TRACE(name);
    input_.files = {{name, spec::FileContent{.encoding = spec::FileEncoding::Text, .content = "x"}}};
    const auto refused = call_json("upload", json::Value::array({"#file", name}));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), api::StepError::Kind::Error);
    EXPECT_EQ(refused.error().message(),
              "writing the files: file name " + text::quoted(name) +
                  " would leave the upload folder: a name has no /, \\ or : and is not . or ..");
  }
  EXPECT_FALSE(fs::exists(uploads() / "escape.txt"));
  EXPECT_FALSE(fs::exists(opened_->files->dir() / "escape.txt"));
  for (const auto& entry : fs::recursive_directory_iterator(uploads()))
    EXPECT_TRUE(entry.is_directory()) << entry.path();
}

TEST_F(DispatchRealTest, RequestsGoThroughTheGuardAndRelativeURLsFollowThePage) {
  const auto hello = answer("request", R"(["get", "/api/hello"])");
  EXPECT_EQ(member_at(hello, "/status"), 200);
  EXPECT_EQ(member_at(hello, "/text"), "hello from the server");
  EXPECT_EQ(member_at(hello, "/url"), server_.url("/api/hello"));
  EXPECT_EQ((*state_->details.arg)["method"], "GET");
  EXPECT_EQ((*state_->details.result)["status"], 200);
  EXPECT_TRUE(guard_->blocked_hosts().empty());

  const auto refused = call("request", R"(["GET", "http://example.com/"])");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), api::StepError::Kind::Stopped);
  EXPECT_EQ(control_->failure()->message, "host guard: request to example.com is outside allowHosts");
}

TEST_F(DispatchRealTest, WaitsForPagesDialogsResponsesAndURLs) {
  EXPECT_EQ(answer("waitFor", R"([{"url": "127.0.0.1"}, {"timeout": 0}])"), server_.url("/"));
  const auto other = call("waitFor", R"([{"url": "/nowhere"}, {"timeout": 0}])");
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error().message(), "the URL did not match \"/nowhere\" (at " + server_.url("/") + ")");
  EXPECT_EQ(answer("waitFor", R"(["#echo", {"state": "attached"}])")["tag"], "p");
  EXPECT_EQ(answer("waitFor", R"(["#missing", {"state": "hidden"}])"), json::Value());

  ASSERT_TRUE(call("click", R"(["#post"])").has_value());
  const auto posted = answer("waitFor", R"([{"response": "/api/hello", "method": "POST"}])");
  EXPECT_EQ(member_at(posted, "/url"), server_.url("/api/hello"));
  EXPECT_EQ(member_at(posted, "/status"), 200);

  ASSERT_TRUE(call("answerDialogs", R"([{"accept": false}])").has_value());
  EXPECT_EQ(state_->details.arg, json::parse(R"({"accept": false})").value());
  ASSERT_TRUE(call("click", R"(["#ask"])").has_value());
  EXPECT_EQ(answer("waitFor", R"([{"dialog": "Send"}])"),
            json::parse(R"({"type": "confirm", "message": "Send ?", "answer": "dismissed"})").value());
  EXPECT_EQ(read("#echo"), "kept");

  EXPECT_EQ(call("closePage", "[]").error().message(),
            "page 0, the start page, stays open; closePage closes a page the run opened");
  ASSERT_TRUE(call("click", R"(["#popup"])").has_value());
  const auto second = answer("waitFor", R"([{"page": "second"}])");
  EXPECT_EQ(member_at(second, "/index"), 1);
  EXPECT_EQ(member_at(second, "/url"), server_.url("/second.html"));
  EXPECT_EQ(member_at(second, "/title"), "second");
  EXPECT_EQ(answer("readText", "[null]"), "second page");
  ASSERT_TRUE(call("closePage", "[]").has_value());
  EXPECT_EQ(read("#echo"), "kept");  // back on the page that opened it
  const auto closed = call("waitFor", R"([{"page": 1}])");
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error().message(), "page 1 closed");

  ASSERT_TRUE(call_json("navigate", json::Value::array({server_.url("/second.html")})).has_value());
  EXPECT_EQ(answer("waitFor", R"([{"url": "/second.html"}])"), server_.url("/second.html"));
  ASSERT_TRUE(call("wait", "[10]").has_value());
}

// What the browser cannot do is refused before the page is touched.
TEST_F(DispatchRealTest, RefusesTheDesktopsCallsOnAPage) {
  struct Refused {
    std::string_view op;
    std::string_view args;
    std::string_view message;
  };
  const Refused calls[] = {
      {"dismissWindows", R"([[{"window": "Save", "click": {"name": "OK"}}]])",
       "app.dismissWindows is for desktop tests"},
      {"waitFor", R"([{"window": "Save"}])", "waitFor({ window }) is for desktop tests"},
  };
  for (const auto& [op, args, message] : calls) {
    const auto answered = call(op, args);
    ASSERT_FALSE(answered.has_value()) << op;
    EXPECT_EQ(answered.error().kind(), api::StepError::Kind::Error);
    EXPECT_EQ(answered.error().message(), message);
  }
}

}  // namespace
}  // namespace tav::runner::steps
