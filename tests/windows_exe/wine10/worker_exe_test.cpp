// The desktop worker as the agent runs it: `tavolin-agent.exe desktop-worker` driven over its pipes
// by the runner's worker client, with the test app (tests/testing/win32) as the app under test.
//
// The worker refuses to start without the UI Automation client: Debian 12's wine 8 has none, so
// these tests run under wine 10 (scripts/wine10-run.sh) and are skipped where the client cannot be
// made. Also a desktop test run end to end through `tavolin-agent.exe test run`.
//
// The worker's `open` takes the app's window only once UI Automation finds more than two elements
// in it. Wine's client walks no child window of a Win32 window, so the test app serves its controls
// from a provider tree of its own (tests/testing/win32/uia_provider.h), which wine walks.
#include <windows.h>
// wincodec.h needs the types of windows.h first.
#include <wincodec.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/async/runtime.h"
#include "base/encoding.h"
#include "base/json/value.h"
#include "base/text/utf16_win32.h"
#include "desktop/client/worker_client.h"
#include "desktop/protocol/capture.h"
#include "desktop/protocol/cleaned.h"
#include "desktop/protocol/elements.h"
#include "desktop/protocol/query.h"
#include "desktop/protocol/readiness.h"
#include "desktop/protocol/session.h"
#include "desktop/sap/sap_scenario.h"
#include "testing/agent_process.h"
#include "testing/eventually.h"
#include "testing/win32/test_app.h"

namespace tav {
namespace {

using namespace tav::testing::exe;

using desktop::client::WorkerResult;
using ::testing::Contains;
using ::testing::EndsWith;
using ::testing::Field;
using Client = std::shared_ptr<desktop::client::WorkerClient>;

constexpr const char* kAppName = "testapp";
constexpr const wchar_t* kAppClass = L"TavolinTestApp";
constexpr int kCopyButton = 102;

// The bound of every request of these tests: far past what one desktop action takes under wine on a
// busy machine, so that only a request that hangs reaches it.
constexpr auto kRequestBound = std::chrono::seconds(90);

// The requests that the worker answers through UI Automation. Wine 10's client deadlocks inside its
// RPC now and then (about one find in fifteen under load), and the request then never answers: a
// case that one of them stopped is named on a line of its own, "[ STALLED  ] <case>: <op> ...",
// and scripts/test-windows.sh runs it once more. Any other failure fails the case at once.
constexpr std::array<std::string_view, 15> kAutomationOps = {
    "open",  "close", "find",   "ready",  "click",     "click_button", "fill",    "clear",
    "hover", "check", "select", "scroll", "read_text", "read_table",   "snapshot"};

bool goes_through_automation(std::string_view op) {
  return std::find(kAutomationOps.begin(), kAutomationOps.end(), op) != kAutomationOps.end();
}

// A request that the bound ended while it waited on wine's UI Automation: the client names the op
// that had waited longest when it ended the worker.
void note_stall(const desktop::client::WorkerError& error) {
  constexpr std::string_view kUnanswered = "the worker did not answer ";
  const std::string* text = error.client_text();
  if (text == nullptr || !text->starts_with(kUnanswered)) return;
  const std::string_view rest = std::string_view(*text).substr(kUnanswered.size());
  const std::string_view op = rest.substr(0, rest.find(' '));
  if (!goes_through_automation(op)) return;
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::cout << "[ STALLED  ] " << info->test_suite_name() << "." << info->name() << ": " << *text
            << " (wine's UI Automation)" << std::endl;
}

#define SKIP_WITHOUT_AUTOMATION()                                                          \
  if (!automation_client_exists()) {                                                       \
    GTEST_SKIP() << "this system has no UI Automation client, so the worker cannot start"; \
  }

// The size of a PNG or JPEG picture as the system's codecs decode it; none when they cannot.
struct Decoded {
  UINT width = 0;
  UINT height = 0;
};
std::optional<Decoded> decode_picture(const desktop::protocol::Image& image) {
  auto bytes = base64_decode(image.data);
  if (!bytes) return std::nullopt;
  IWICImagingFactory* factory = nullptr;
  if (FAILED(::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IWICImagingFactory, reinterpret_cast<void**>(&factory))))
    return std::nullopt;
  std::optional<Decoded> decoded;
  IWICStream* stream = nullptr;
  IWICBitmapDecoder* decoder = nullptr;
  IWICBitmapFrameDecode* frame = nullptr;
  if (SUCCEEDED(factory->CreateStream(&stream)) &&
      SUCCEEDED(
          stream->InitializeFromMemory(bytes.value().data(), static_cast<DWORD>(bytes.value().size()))) &&
      SUCCEEDED(
          factory->CreateDecoderFromStream(stream, nullptr, WICDecodeMetadataCacheOnDemand, &decoder)) &&
      SUCCEEDED(decoder->GetFrame(0, &frame))) {
    Decoded size;
    std::vector<BYTE> pixels;
    if (SUCCEEDED(frame->GetSize(&size.width, &size.height))) {
      // Every pixel, so that a picture whose data is cut short does not pass.
      IWICFormatConverter* converter = nullptr;
      if (SUCCEEDED(factory->CreateFormatConverter(&converter)) &&
          SUCCEEDED(converter->Initialize(frame, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone,
                                          nullptr, 0.0, WICBitmapPaletteTypeCustom))) {
        pixels.resize(static_cast<std::size_t>(size.width) * size.height * 4);
        if (SUCCEEDED(converter->CopyPixels(nullptr, size.width * 4, static_cast<UINT>(pixels.size()),
                                            pixels.data())))
          decoded = size;
      }
      if (converter != nullptr) converter->Release();
    }
  }
  if (frame != nullptr) frame->Release();
  if (decoder != nullptr) decoder->Release();
  if (stream != nullptr) stream->Release();
  factory->Release();
  return decoded;
}

class WorkerExe : public ::testing::Test {
 protected:
  void TearDown() override {
    if (client_) desktop::client::end_worker(*client_);
    // The test app is ours to end when a test did not get to close it.
    if (HWND left = ::FindWindowW(kAppClass, nullptr); left != nullptr) ::PostMessageW(left, WM_CLOSE, 0, 0);
  }

  void start() {
    auto started = runtime_.run(desktop::client::start_worker(
        text::narrow(agent_exe().native()), false, desktop::client::WorkerLimits{.request = kRequestBound}));
    ASSERT_TRUE(started) << started.error().text();
    ASSERT_TRUE(started.value()) << desktop::client::format_worker_error(started.value().error());
    client_ = std::move(started.value()).value();
  }

  template <typename T>
  T call(desktop::protocol::Op op) {
    const std::string name(desktop::protocol::op_name(op));
    auto answer = runtime_.run(desktop::client::worker_call<T>(client_, std::move(op)));
    EXPECT_TRUE(answer) << name;
    if (!answer) return T{};
    if (!answer.value()) note_stall(answer.value().error());
    EXPECT_TRUE(answer.value()) << name << ": "
                                << desktop::client::format_worker_error(answer.value().error());
    if (!answer.value()) return T{};
    return std::move(answer.value()).value();
  }

  // A request whose answer only has to be a success.
  void act(desktop::protocol::Op op) {
    const std::string name(desktop::protocol::op_name(op));
    auto answer = runtime_.run(desktop::client::worker_request(client_, std::move(op)));
    ASSERT_TRUE(answer) << name;
    if (!answer.value()) note_stall(answer.value().error());
    EXPECT_TRUE(answer.value()) << name << ": "
                                << desktop::client::format_worker_error(answer.value().error());
  }

  void register_test_app() {
    std::map<std::string, desktop::protocol::AppProfile> profiles;
    profiles[kAppName] =
        desktop::protocol::AppProfile{.app = testing::win32::test_app_path(), .args = {"window"}};
    auto registered = runtime_.run(desktop::client::worker_set_profiles(client_, std::move(profiles)));
    ASSERT_TRUE(registered && registered.value());
  }

  std::vector<std::string> window_titles() {
    std::vector<std::string> titles;
    for (const desktop::protocol::Window& window :
         call<std::vector<desktop::protocol::Window>>(desktop::protocol::op::Windows{}))
      titles.push_back(window.title);
    return titles;
  }

  async::Runtime runtime_{2};
  Client client_;
};

TEST_F(WorkerExe, GreetsOpensTheTestAppListsItAndClosesIt) {
  SKIP_WITHOUT_AUTOMATION();
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_EQ(client_->hello().protocol, desktop::client::kWorkerProtocolVersion);
  EXPECT_FALSE(client_->hello().user.empty());
  EXPECT_GT(client_->hello().screen.width, 0);
  ASSERT_NO_FATAL_FAILURE(register_test_app());

  const auto apps = call<std::vector<desktop::protocol::App>>(desktop::protocol::op::Apps{});
  EXPECT_THAT(apps, Contains(Field(&desktop::protocol::App::name, kAppName)));

  const auto window = call<desktop::protocol::Window>(desktop::protocol::op::Open{kAppName, std::nullopt});
  EXPECT_EQ(window.title, "Tavolin test app");
  EXPECT_THAT(window.process, EndsWith("tav_test_app.exe"));
  EXPECT_GT(window.bounds.width, 0);
  EXPECT_THAT(window_titles(), Contains("Tavolin test app"));

  const auto now = call<desktop::protocol::DesktopNow>(desktop::protocol::op::State{});
  EXPECT_EQ(now.usable, desktop::protocol::Usable::Active);
  EXPECT_EQ(now.user, client_->hello().user);

  const auto watched = call<desktop::protocol::Watched>(desktop::protocol::op::Close{});
  EXPECT_TRUE(watched.interrupted.empty());
  EXPECT_TRUE(tav::testing::eventually([] { return ::FindWindowW(kAppClass, nullptr) == nullptr; }));
}

// Where a point of the test app's Copy button lies in its window's own coordinates.
std::pair<double, double> copy_button_in_window() {
  HWND window = ::FindWindowW(kAppClass, nullptr);
  RECT outer{};
  RECT button{};
  ::GetWindowRect(window, &outer);
  ::GetWindowRect(::GetDlgItem(window, kCopyButton), &button);
  return {(button.left + button.right) / 2.0 - outer.left, (button.top + button.bottom) / 2.0 - outer.top};
}

// Typing, a chord that selects what was typed, more typing and a click on the Copy button: the app
// copies the edit box into its title, which the worker's window list shows.
TEST_F(WorkerExe, TypingChordsAndClicksReachTheAppAndItsPicturesDecode) {
  SKIP_WITHOUT_AUTOMATION();
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(register_test_app());
  const auto window = call<desktop::protocol::Window>(desktop::protocol::op::Open{kAppName, std::nullopt});
  ASSERT_EQ(window.title, "Tavolin test app");

  act(desktop::protocol::op::Type{"abc"});
  act(desktop::protocol::op::Press{"shift+home"});
  act(desktop::protocol::op::Type{"xyz"});
  const auto [x, y] = copy_button_in_window();
  act(desktop::protocol::op::ClickAt{x, y, 1});
  std::vector<std::string> titles;
  EXPECT_TRUE(tav::testing::eventually([&] {
    titles = window_titles();
    return std::find(titles.begin(), titles.end(), "copied: xyz") != titles.end();
  })) << ::testing::PrintToString(titles);

  const auto screenshot = call<desktop::protocol::Image>(desktop::protocol::op::Screenshot{});
  EXPECT_EQ(screenshot.media_type, "image/png");
  const auto shot = decode_picture(screenshot);
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->width, screenshot.width);
  EXPECT_EQ(shot->height, screenshot.height);
  const auto frame = call<desktop::protocol::Image>(desktop::protocol::op::Frame{200, 60});
  EXPECT_EQ(frame.media_type, "image/jpeg");
  const auto framed = decode_picture(frame);
  ASSERT_TRUE(framed);
  EXPECT_LE(framed->width, 200u);
  EXPECT_EQ(framed->width, frame.width);

  (void)call<desktop::protocol::Watched>(desktop::protocol::op::Close{});
  const auto cleaned = call<desktop::protocol::Cleaned>(desktop::protocol::op::Clean{std::nullopt, {}});
  EXPECT_TRUE(tav::testing::eventually([] { return ::FindWindowW(kAppClass, nullptr) == nullptr; }));
  (void)cleaned;
}

// The element layer against the app's provider tree: elements found by name with their roles, ids
// and windows, a click on an element, and the list item that the click made. Wine's client makes
// no property condition (E_NOTIMPL), so the queries name no role: the layer then searches with the
// control view alone and compares names itself. The text is typed: a fill focuses its element
// first, and wine's client cannot (SetFocus answers E_NOTIMPL).
TEST_F(WorkerExe, FindsAndClicksTheAppsElements) {
  SKIP_WITHOUT_AUTOMATION();
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(register_test_app());
  ASSERT_EQ(call<desktop::protocol::Window>(desktop::protocol::op::Open{kAppName, std::nullopt}).title,
            "Tavolin test app");
  const auto find = [&](const char* name) {
    desktop::protocol::Query query;
    query.name = name;
    return call<std::optional<desktop::protocol::Element>>(desktop::protocol::op::Find{std::move(query)});
  };

  const auto text = find("Text");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->role, "edit");
  EXPECT_EQ(text->automation_id, "101");
  EXPECT_EQ(text->window, "Tavolin test app");
  EXPECT_GT(text->bounds.width, 0);
  act(desktop::protocol::op::Type{"by element"});
  const auto copy = find("Copy");
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->role, "button");
  act(desktop::protocol::op::Click{copy->id, 1});
  std::vector<std::string> titles;
  EXPECT_TRUE(tav::testing::eventually([&] {
    titles = window_titles();
    return std::find(titles.begin(), titles.end(), "copied: by element") != titles.end();
  })) << ::testing::PrintToString(titles);
  const auto item = find("by element");
  ASSERT_TRUE(item);
  EXPECT_EQ(item->role, "listitem");

  (void)call<desktop::protocol::Watched>(desktop::protocol::op::Close{});
}

// The request line that ends a worker's input after one greeting: the worker answers it and then
// ends with status 0 when its standard input closes.
TEST_F(WorkerExe, EndsWhenItsInputEnds) {
  SKIP_WITHOUT_AUTOMATION();
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE input_read = nullptr;
  HANDLE input_write = nullptr;
  HANDLE output_read = nullptr;
  HANDLE output_write = nullptr;
  ASSERT_TRUE(::CreatePipe(&input_read, &input_write, &inherit, 0));
  ASSERT_TRUE(::CreatePipe(&output_read, &output_write, &inherit, 0));
  ::SetHandleInformation(input_write, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(output_read, HANDLE_FLAG_INHERIT, 0);
  std::wstring line = quoted(agent_exe().native()) + L" desktop-worker";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input_read;
  startup.hStdOutput = output_write;
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION started{};
  ASSERT_TRUE(::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                               nullptr, &startup, &started));
  ::CloseHandle(started.hThread);
  ::CloseHandle(input_read);
  ::CloseHandle(output_write);

  std::string request;
  ASSERT_TRUE(desktop::protocol::serialize_request(
      desktop::protocol::RawRequest{1, desktop::protocol::op::Hello{}}, request));
  request.push_back('\n');
  DWORD written = 0;
  ASSERT_TRUE(
      ::WriteFile(input_write, request.data(), static_cast<DWORD>(request.size()), &written, nullptr));
  ::CloseHandle(input_write);
  std::string answer;
  char buffer[4096];
  DWORD got = 0;
  while (answer.find('\n') == std::string::npos &&
         ::ReadFile(output_read, buffer, sizeof buffer, &got, nullptr) && got > 0)
    answer.append(buffer, got);
  EXPECT_THAT(answer, ::testing::StartsWith("{\"id\":1,"));
  EXPECT_EQ(::WaitForSingleObject(started.hProcess, 30'000), WAIT_OBJECT_0);
  DWORD status = 99;
  ::GetExitCodeProcess(started.hProcess, &status);
  EXPECT_EQ(status, 0u);
  ::CloseHandle(started.hProcess);
  ::CloseHandle(output_read);
}

// The test app as an installed app of this user (an App Paths key), removed at the end.
class InstalledTestApp {
 public:
  InstalledTestApp() {
    const std::wstring path = text::widen(testing::win32::test_app_path()).value_or(L"");
    installed_ = ::RegSetKeyValueW(HKEY_CURRENT_USER, kKey, nullptr, REG_SZ, path.c_str(),
                                   static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
  }
  ~InstalledTestApp() { (void)::RegDeleteTreeW(HKEY_CURRENT_USER, kKey); }
  InstalledTestApp(const InstalledTestApp&) = delete;
  InstalledTestApp& operator=(const InstalledTestApp&) = delete;
  bool installed() const { return installed_; }

 private:
  static constexpr const wchar_t* kKey =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\tav_test_app.exe";
  bool installed_ = false;
};

constexpr const char* kDesktopTest = R"(apiVersion = "v1"
kind = "Test"
metadata = { name = "test-app", owner = "qa-desktop" }

[spec]
timeout = "1m"
evidence = "always"
script = '''
app.step('type');
app.typeText('abc');
app.press('shift+home');
app.typeText('xyz');
app.step('copy');
app.clickAt(Number(params.x), Number(params.y));
app.waitFor({ window: 'copied: xyz' });
app.screenshot('copied');
'''

[spec.params]
x = { type = "string" }
y = { type = "string" }

[spec.desktop]
app = "tav_test_app.exe"
args = ["window"]
)";

// A desktop test through `test run`: the agent starts its own worker in this session, opens the
// test app, types, presses a chord, clicks the Copy button, waits for the title that the click
// makes, keeps a screenshot and closes the app.
TEST(AgentExeDesktop, TestRunDrivesTheTestAppEndToEnd) {
  SKIP_WITHOUT_AUTOMATION();
  InstalledTestApp app;
  ASSERT_TRUE(app.installed());
  Folder dir(L"desktop-run");
  const fs::path file = dir.path() / L"desktop.toml";
  std::ofstream(file, std::ios::binary) << kDesktopTest;
  // The Copy button's middle (client 260, 22) in the coordinates of the app's whole window.
  RECT frame{0, 0, 0, 0};
  ASSERT_TRUE(::AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0));
  const std::wstring x = std::to_wstring(260 - frame.left);
  const std::wstring y = std::to_wstring(22 - frame.top);
  const fs::path out = dir.path() / L"out";
  const auto run = run_agent(
      {L"test", L"run", file.native(), L"--out", out.native(), L"--param", L"x=" + x, L"--param", L"y=" + y});
  EXPECT_EQ(run.status, 0u) << run.out << run.err;
  EXPECT_THAT(run.out, ::testing::HasSubstr("test-app: passed in "));
  EXPECT_THAT(run.out, ::testing::HasSubstr("(desktop, tav_test_app.exe, timeout 60s)"));
  bool picture = false;
  for (const auto& entry : fs::recursive_directory_iterator(out))
    picture = picture || entry.path().extension() == L".png";
  EXPECT_TRUE(picture);
  EXPECT_TRUE(tav::testing::eventually([] { return ::FindWindowW(kAppClass, nullptr) == nullptr; }));
}

// The scripting stand-in (tests/desktop/sap/standin_main.cpp) as the app under test: a process of
// its own that registers SAP GUI's scripting entry in the running object table and shows a window
// of SAP GUI's session class. The worker's SAP layer reaches the session across processes through
// the table and late-bound calls; the stand-in writes the calls it took when its window closes.
class SapWorkerExe : public WorkerExe {
 protected:
  void TearDown() override {
    WorkerExe::TearDown();
    if (HWND left = ::FindWindowW(kSapWindowClass, nullptr); left != nullptr)
      ::PostMessageW(left, WM_CLOSE, 0, 0);
  }

  void register_standin(const fs::path& calls_file) {
    std::map<std::string, desktop::protocol::AppProfile> profiles;
    profiles[kSapAppName] =
        desktop::protocol::AppProfile{.app = text::narrow((own_folder() / L"tav_sap_standin.exe").native()),
                                      .args = {"window", text::narrow(calls_file.native())},
                                      .sap_scripting = true};
    auto registered = runtime_.run(desktop::client::worker_set_profiles(client_, std::move(profiles)));
    ASSERT_TRUE(registered && registered.value());
  }

  desktop::protocol::Element find(desktop::protocol::Query query) {
    const auto found =
        call<std::optional<desktop::protocol::Element>>(desktop::protocol::op::Find{std::move(query)});
    EXPECT_TRUE(found);
    return found.value_or(desktop::protocol::Element{});
  }

  // The compact text of a request's answer, or "failed: <message>".
  std::string answer_text(desktop::protocol::Op op) {
    auto answer = runtime_.run(desktop::client::worker_request(client_, std::move(op)));
    if (!answer) return "failed: " + answer.error().text();
    if (!answer.value()) {
      note_stall(answer.value().error());
      return "failed: " + desktop::client::format_worker_error(answer.value().error());
    }
    return json::write_compact(answer.value().value());
  }

  static constexpr const char* kSapAppName = "sapgui";
  static constexpr const wchar_t* kSapWindowClass = L"SAP_FRONTEND_SESSION";
};

TEST_F(SapWorkerExe, DrivesASapGuiSessionInAnotherProcessThroughScripting) {
  SKIP_WITHOUT_AUTOMATION();
  using desktop::testing::sap_child_id;
  Folder dir(L"sap-worker");
  const fs::path calls_file = dir.path() / L"calls.txt";
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(register_standin(calls_file));

  const auto window = call<desktop::protocol::Window>(desktop::protocol::op::Open{kSapAppName, std::nullopt});
  EXPECT_EQ(window.title, "Create Sales Order");
  EXPECT_THAT(window.process, EndsWith("tav_sap_standin.exe"));

  // Handles of the SAP layer have bit 31 set, and the first after `open` is the first of them.
  const auto user = find({.role = "edit", .automation_id = "txtUSER"});
  EXPECT_EQ(user.id, 0x80000001U);
  EXPECT_EQ(user.automation_id, sap_child_id("txtUSER"));
  EXPECT_EQ(user.window, "Create Sales Order");
  EXPECT_EQ(user.bounds, (Rect{80, 50, 120, 20}));
  EXPECT_EQ(answer_text(desktop::protocol::op::Fill{user.id, "alice"}), R"({"method":"sap_text"})");
  EXPECT_EQ(answer_text(desktop::protocol::op::ReadText{user.id}), R"("alice")");

  const auto save = find({.role = "button", .name = "Save"});
  EXPECT_EQ(save.id, 0x80000002U);
  EXPECT_EQ(desktop::protocol::readiness_name(call<desktop::protocol::Readiness>(
                desktop::protocol::op::Ready{save.id, desktop::protocol::Need{.enabled = true}})),
            "ready");
  EXPECT_EQ(answer_text(desktop::protocol::op::Click{save.id, 1}), R"({"method":"sap_press"})");

  const auto remember = find({.role = "checkbox", .name = "Remember"});
  EXPECT_EQ(call<desktop::protocol::Acted>(desktop::protocol::op::Check{remember.id, true, true}),
            (desktop::protocol::Acted{"sap_selected", std::nullopt, "true", {}}));
  const auto country = find({.role = "combobox"});
  EXPECT_EQ(call<desktop::protocol::Acted>(desktop::protocol::op::Select{country.id, {"france"}}),
            (desktop::protocol::Acted{"sap_key", std::nullopt, std::nullopt, {"France"}}));

  const auto table = call<desktop::protocol::TableData>(desktop::protocol::op::ReadTable{{.role = "grid"}});
  EXPECT_EQ(table.headers, (std::vector<std::string>{"Order", "Customer", "NETWR"}));
  EXPECT_EQ(table.rows, (std::vector<std::vector<std::string>>{{"4711", "ACME Corp", "10.00"},
                                                               {"4712", "Globex", "20.50"}}));

  // The window's text comes from the session, without the password field's.
  const auto shown = answer_text(desktop::protocol::op::ReadText{std::nullopt});
  EXPECT_THAT(shown, ::testing::HasSubstr("alice"));
  EXPECT_THAT(shown, ::testing::Not(::testing::HasSubstr("hunter2")));
  EXPECT_EQ(answer_text(desktop::protocol::op::ReadText{0x80000099U}),
            "failed: unknown SAP element; find it again");

  (void)call<desktop::protocol::Watched>(desktop::protocol::op::Close{});
  EXPECT_TRUE(tav::testing::eventually([] { return ::FindWindowW(kSapWindowClass, nullptr) == nullptr; }));
  // The field takes the focus before its text, as a user's typing would give it.
  std::string calls;
  for (const auto& [name, taken] :
       std::vector<std::pair<std::string, std::string>>{{"txtUSER", "invoke SetFocus"},
                                                        {"txtUSER", "put Text=alice"},
                                                        {"btnSAVE", "invoke Press"},
                                                        {"chkREMEMBER", "put Selected=True"},
                                                        {"cmbCOUNTRY", "put Key=FR"}})
    calls += sap_child_id(name) + ": " + taken + "\n";
  EXPECT_EQ(read_file(calls_file), calls);
}

}  // namespace
}  // namespace tav
