// A stand-in for the desktop worker, for the client's tests. It follows the script in the file
// named like its own path plus ".script" (tests start it through a link named for the case), one
// command a line:
//
//   read                 read one request line (at the end of input: exit 0)
//   hello <n>            answer the last request with a hello of protocol <n>
//   ok <json>            answer the last request with <json>
//   fail <kind> <text>   answer the last request with a failure
//   echo                 answer the last request with its own line, as a JSON string
//   args                 answer the last request with the arguments given to this program
//   serve                answer every further request with its own line, until the input ends
//   out <text>           write <text> as a line on standard output
//   err <text>           write <text> as a line on standard error
//   huge <n>             write a line of <n> bytes on standard output
//   huge_err <n>         the same on standard error
//   sleep <ms>           wait
//   hang                 wait until killed
//   exit <code>          end now
//   on <op> <json>       in `respond`, answer requests of <op> with <json>
//   on <op> hang         in `respond`, never answer requests of <op>
//   respond              answer every further request by its op: hello with protocol 5 (unless an
//                        `on hello` says otherwise), an op named by `on` as it says, any other op
//                        with null; until the input ends
//
// After the last command it reads its input to the end and exits 0, as the real worker does. Every
// request line it reads is also appended to the file named like its path plus ".requests", for
// tests that check what was sent.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

void write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) std::exit(3);  // the reader has gone
    done += static_cast<std::size_t>(written);
  }
}

void write_line(int fd, const std::string& line) { write_all(fd, line + "\n"); }

std::string json_string(const std::string& text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// The id of a request line: the digits after "id":.
std::string id_of(const std::string& line) {
  const std::size_t at = line.find("\"id\":");
  if (at == std::string::npos) return "0";
  std::string digits;
  for (std::size_t i = at + 5; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) digits += line[i];
  return digits.empty() ? "0" : digits;
}

std::string requests_path;

// The op of a request line: the text of its "op" member.
std::string op_of(const std::string& line) {
  const std::size_t at = line.find("\"op\":\"");
  if (at == std::string::npos) return "";
  const std::size_t start = at + 6;
  const std::size_t end = line.find('"', start);
  return end == std::string::npos ? "" : line.substr(start, end - start);
}

const std::string kFakeHello =
    "{\"protocol\":5,\"version\":\"test\",\"session\":1,\"user\":\"tester\",\"interactive\":true,"
    "\"screen\":{\"x\":0,\"y\":0,\"width\":800,\"height\":600}}";

bool read_request(std::string& line) {
  if (!std::getline(std::cin, line)) return false;
  std::ofstream(requests_path, std::ios::app) << line << "\n";
  return true;
}

void answer(const std::string& request, const std::string& field, const std::string& value) {
  write_line(STDOUT_FILENO, "{\"id\":" + id_of(request) + ",\"" + field + "\":" + value + "}");
}

void write_huge(int fd, std::size_t size) {
  const std::string block(std::size_t{1} << 20, 'x');
  for (std::size_t left = size; left > 0;) {
    const std::size_t part = left < block.size() ? left : block.size();
    write_all(fd, block.substr(0, part));
    left -= part;
  }
  write_all(fd, "\n");
}

}  // namespace

int main(int argc, char** argv) {
  const std::string program{argv[0]};
  requests_path = program + ".requests";
  std::ifstream script(program + ".script");
  if (!script) {
    write_line(STDERR_FILENO, "fake worker: no script beside " + program);
    return 2;
  }
  std::string request;
  std::string command_line;
  std::map<std::string, std::string> canned;
  while (std::getline(script, command_line)) {
    const std::size_t space = command_line.find(' ');
    const std::string command = command_line.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : command_line.substr(space + 1);
    if (command == "read") {
      if (!read_request(request)) return 0;
    } else if (command == "hello") {
      answer(request, "ok",
             "{\"protocol\":" + rest +
                 ",\"version\":\"test\",\"session\":1,\"user\":\"tester\",\"interactive\":true,"
                 "\"screen\":{\"x\":0,\"y\":0,\"width\":800,\"height\":600}}");
    } else if (command == "ok") {
      answer(request, "ok", rest);
    } else if (command == "fail") {
      const std::size_t gap = rest.find(' ');
      answer(request, "err",
             "{\"kind\":" + json_string(rest.substr(0, gap)) +
                 ",\"message\":" + json_string(rest.substr(gap + 1)) + "}");
    } else if (command == "echo") {
      answer(request, "ok", json_string(request));
    } else if (command == "args") {
      std::string list = "[";
      for (int i = 1; i < argc; ++i) list += (i > 1 ? "," : "") + json_string(argv[i]);
      answer(request, "ok", list + "]");
    } else if (command == "serve") {
      while (read_request(request)) answer(request, "ok", json_string(request));
      return 0;
    } else if (command == "out") {
      write_line(STDOUT_FILENO, rest);
    } else if (command == "err") {
      write_line(STDERR_FILENO, rest);
    } else if (command == "huge") {
      write_huge(STDOUT_FILENO, std::stoull(rest));
    } else if (command == "huge_err") {
      write_huge(STDERR_FILENO, std::stoull(rest));
    } else if (command == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stoll(rest)));
    } else if (command == "hang") {
      for (;;) ::pause();
    } else if (command == "on") {
      const std::size_t gap = rest.find(' ');
      canned[rest.substr(0, gap)] = gap == std::string::npos ? "null" : rest.substr(gap + 1);
    } else if (command == "respond") {
      while (read_request(request)) {
        const std::string op = op_of(request);
        const auto found = canned.find(op);
        if (found != canned.end() && found->second == "hang") continue;
        if (found != canned.end()) {
          answer(request, "ok", found->second);
        } else {
          answer(request, "ok", op == "hello" ? kFakeHello : "null");
        }
      }
      return 0;
    } else if (command == "exit") {
      return std::stoi(rest);
    } else {
      write_line(STDERR_FILENO, "fake worker: unknown command " + command);
      return 2;
    }
  }
  while (read_request(request)) {
  }
  return 0;
}
