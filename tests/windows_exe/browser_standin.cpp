// A stand-in for Chromium's main process on Windows, for the tests that run tavolin-agent.exe's
// browser launch under wine, where no real browser runs. It takes its command line as Chromium
// does: without "--remote-debugging-pipe" it has no DevTools pipe and ends with an error; its pipe
// handles are the two that "--remote-debugging-io-pipes=<read>,<write>" names, or else the C
// runtime's descriptors 3 and 4. On the pipe it speaks Chromium's framing (one JSON text, then one
// NUL) and answers what a launch and its close send: Browser.getVersion (with the product that
// TAV_STANDIN_PRODUCT gives), Target.setAutoAttach and Browser.close; every other method gets
// Chromium's "wasn't found" error. It starts one helper process ("--type=renderer") as Chromium
// starts its renderers, which only the runner's job object ends.
//
// What it saw goes, one line at a time, to the file that TAV_STANDIN_RECORD names:
//   arg <text>            each word of its command line, the program first
//   pipes <r>,<w> <from>  the handle values used, and whether they came from the "flag" or the
//                         "descriptors"
//   pipe-types <r> <w>    "pipe" for a handle that is a pipe, else "other"
//   helper <pid>          the helper's process id
//   method <name>         each command, in the order received
//   closed                after its answer to Browser.close
//   eof                   the runner closed the command pipe
#include <io.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::string narrow(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                         nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size, nullptr,
                        nullptr);
  return text;
}

std::optional<std::wstring> variable(const wchar_t* name) {
  wchar_t value[4096];
  const DWORD length = ::GetEnvironmentVariableW(name, value, 4096);
  if (length == 0 || length >= 4096) return std::nullopt;
  return std::wstring(value, length);
}

void record(const std::string& line) {
  static const std::optional<std::wstring> path = variable(L"TAV_STANDIN_RECORD");
  if (!path) return;
  FILE* file = ::_wfopen(path->c_str(), L"ab");
  if (file == nullptr) return;
  std::fputs((line + "\n").c_str(), file);
  std::fclose(file);
}

int fail(const char* text) {
  std::fprintf(stderr, "browser stand-in: %s\n", text);
  std::fflush(stderr);
  return 1;
}

// The members of one flat JSON object: the text of each value as written (strings without their
// quotes and without unescaping, which the methods and ids here never need).
struct Command {
  std::string id;
  std::string method;
  std::string session;
};

Command read_command(std::string_view text) {
  Command command;
  int depth = 0;
  std::size_t at = 0;
  const auto read_string = [&]() {
    std::string value;
    for (++at; at < text.size() && text[at] != '"'; ++at) {
      if (text[at] == '\\' && at + 1 < text.size()) ++at;
      value.push_back(text[at]);
    }
    ++at;
    return value;
  };
  while (at < text.size()) {
    const char c = text[at];
    if (c == '{' || c == '[') {
      ++depth;
      ++at;
    } else if (c == '}' || c == ']') {
      --depth;
      ++at;
    } else if (c == '"') {
      const std::string key = read_string();
      while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
      if (depth != 1 || at >= text.size() || text[at] != ':') continue;
      ++at;
      while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
      std::string value;
      if (at < text.size() && text[at] == '"') {
        value = read_string();
      } else {
        while (at < text.size() && text[at] != ',' && text[at] != '}' && text[at] != '{' && text[at] != '[')
          value.push_back(text[at++]);
      }
      if (key == "id") command.id = value;
      if (key == "method") command.method = value;
      if (key == "sessionId") command.session = value;
    } else {
      ++at;
    }
  }
  return command;
}

bool write_all(HANDLE pipe, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    DWORD written = 0;
    if (!::WriteFile(pipe, text.data() + done, static_cast<DWORD>(text.size() - done), &written, nullptr) ||
        written == 0)
      return false;
    done += written;
  }
  return true;
}

std::string version_result() {
  const std::string product =
      narrow(variable(L"TAV_STANDIN_PRODUCT").value_or(L"HeadlessChrome/131.0.6778.85"));
  const std::string version = product.substr(product.find('/') + 1);
  return R"({"protocolVersion":"1.3","product":")" + product +
         R"(","revision":"@0","userAgent":"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 )"
         R"((KHTML, like Gecko) HeadlessChrome/)" +
         version + R"( Safari/537.36","jsVersion":"13.1"})";
}

// Chromium's helpers live in the browser's job; nothing of the browser's own ends them.
DWORD start_helper(const std::wstring& program) {
  std::wstring line = L"\"" + program + L"\" --type=renderer";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &startup, &started))
    return 0;
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
  return started.dwProcessId;
}

bool is_pipe(HANDLE handle) { return ::GetFileType(handle) == FILE_TYPE_PIPE; }

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // A failure ends it with its message, never with a dialog that would hold the test.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  std::vector<std::wstring> args(argv, argv + argc);
  if (args.size() > 1 && args[1] == L"--type=renderer") {
    // A helper that would outlive everything but its job; the bound only keeps a broken run from
    // leaving it for ever.
    ::Sleep(300'000);
    return 0;
  }
  for (const auto& arg : args) record("arg " + narrow(arg));

  bool pipe_requested = false;
  std::optional<std::wstring> io_pipes;
  constexpr std::wstring_view kIoPipes = L"--remote-debugging-io-pipes=";
  for (const auto& arg : args) {
    if (arg == L"--remote-debugging-pipe") pipe_requested = true;
    if (arg.starts_with(kIoPipes)) io_pipes = arg.substr(kIoPipes.size());
  }
  if (!pipe_requested) return fail("no DevTools pipe: --remote-debugging-pipe is missing");

  HANDLE commands = INVALID_HANDLE_VALUE;
  HANDLE answers = INVALID_HANDLE_VALUE;
  std::string from;
  if (io_pipes) {
    const auto comma = io_pipes->find(L',');
    if (comma == std::wstring::npos) return fail("--remote-debugging-io-pipes wants <read>,<write>");
    commands = reinterpret_cast<HANDLE>(std::wcstoull(io_pipes->c_str(), nullptr, 10));
    answers = reinterpret_cast<HANDLE>(std::wcstoull(io_pipes->c_str() + comma + 1, nullptr, 10));
    from = "flag";
  } else {
    commands = reinterpret_cast<HANDLE>(::_get_osfhandle(3));
    answers = reinterpret_cast<HANDLE>(::_get_osfhandle(4));
    from = "descriptors";
  }
  record("pipes " + std::to_string(reinterpret_cast<std::uintptr_t>(commands)) + "," +
         std::to_string(reinterpret_cast<std::uintptr_t>(answers)) + " " + from);
  record(std::string("pipe-types ") + (is_pipe(commands) ? "pipe" : "other") + " " +
         (is_pipe(answers) ? "pipe" : "other"));
  if (!is_pipe(commands) || !is_pipe(answers)) return fail("no DevTools pipe handles");

  record("helper " + std::to_string(start_helper(args[0])));

  std::string pending;
  char chunk[4096];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(commands, chunk, sizeof chunk, &got, nullptr) || got == 0) {
      record("eof");
      return 0;
    }
    pending.append(chunk, got);
    for (std::size_t end = pending.find('\0'); end != std::string::npos; end = pending.find('\0')) {
      const Command command = read_command(std::string_view(pending).substr(0, end));
      pending.erase(0, end + 1);
      record("method " + command.method);
      std::string answer = R"({"id":)" + command.id;
      if (command.method == "Browser.getVersion") {
        answer += R"(,"result":)" + version_result();
      } else if (command.method == "Target.setAutoAttach" || command.method == "Browser.close") {
        answer += R"(,"result":{})";
      } else {
        answer += R"(,"error":{"code":-32601,"message":"')" + command.method + R"(' wasn't found"})";
      }
      if (!command.session.empty()) answer += R"(,"sessionId":")" + command.session + "\"";
      answer += "}";
      answer.push_back('\0');
      if (!write_all(answers, answer)) return fail("the DevTools pipe broke");
      if (command.method == "Browser.close") {
        record("closed");
        return 0;
      }
    }
  }
}
