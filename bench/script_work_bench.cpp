// What the engine's interrupt polls cost scripts that never meet their deadline: the native loops
// that a script can make long (text searches and comparisons, array searches and sorts, the parser,
// the regular expression compiler) count their work and ask the run's deadline now and then. Each
// workload below is ordinary script work of that kind, run whole through the host with a deadline an
// hour away, so that the figure is the counting alone.
//
// The figure is the ratio of this program's instruction counts (one iteration of a workload under
// callgrind) to those of the same program built from QuickJS sources without the work polls
// (third_party/quickjs_patches/work-polls.patch left out); the README says how to make that build.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "runner/engine/run_control.h"
#include "runner/engine/script_call.h"
#include "runner/engine/script_host.h"

namespace {

// Short texts, as a test builds, searches and takes apart what it read from a page.
constexpr const char* kTexts = R"(
let n = 0;
for (let i = 0; i < 20000; i++) {
  const s = 'Order #' + i + ' placed for Ada Lovelace on 2026-12-19';
  if (s.includes('placed')) n += s.split(' ').length;
  n += s.indexOf('#') + s.lastIndexOf('e') + (s.startsWith('Order') ? 1 : 0);
  n += s.replace('Ada', 'Grace').length + s.replaceAll(' ', '_').length;
  n += s.trim().toUpperCase() === s ? 1 : 0;
  n += parseInt(s.slice(7), 10) + Number('12.5');
}
)";

// Arrays and keyed collections of short texts: sorts, searches, Map and Set lookups.
constexpr const char* kCollections = R"(
const names = Array.from({ length: 5000 }, (_, i) => 'row-' + ((i * 7919) % 5000));
const sorted = names.slice().sort();
const seen = new Set(names), byName = new Map(names.map((name, i) => [name, i]));
let n = 0;
for (let i = 0; i < 300; i++) {
  n += names.indexOf('row-' + i) + (names.includes('row-' + (i * 13)) ? 1 : 0);
  n += byName.get('row-' + i) + (seen.has('row-' + i) ? 1 : 0);
}
const numbers = Float64Array.from({ length: 100000 }, (_, i) => (i * 7919) % 100003);
numbers.sort();
n += numbers.indexOf(5) + numbers.lastIndexOf(7);
)";

// A result document written and read back, as a script checks an API's answer.
constexpr const char* kJson = R"(
const rows = Array.from({ length: 2000 }, (_, i) => ({ id: i, name: 'item ' + i, tags: ['a', 'b'], price: i * 1.25 }));
let n = 0;
for (let round = 0; round < 10; round++) {
  const text = JSON.stringify({ rows });
  n += JSON.parse(text).rows.length + text.length;
}
)";

// Regular expressions made and matched, as checks of texts read from a page use them.
constexpr const char* kRegExps = R"(
let n = 0;
for (let i = 0; i < 5000; i++) {
  const re = new RegExp('^(?<key>[a-z]+)-(\\d{' + (i % 5 + 1) + '})$', 'u');
  const m = re.exec('order-' + String(i).padStart(5, '0').slice(-(i % 5 + 1)));
  if (m) n += m.groups.key.length;
  n += /(\w+)@(\w+)\.com/.test('user' + i + '@example.com') ? 1 : 0;
  n += 'a1b2c3d4'.replace(/\d/g, (d) => d * 2).length;
}
)";

// A page's whole text (1 MB) searched as a test checks what it read: for texts that are not there,
// whose first characters are there several times a line (or, for one, nowhere), replaced once and
// everywhere, and split; backward for its first line, in it and in the same text of 16-bit
// characters. And many searches of a short text, forward and backward, where what a search costs
// beyond its scan shows.
constexpr const char* kLongText = R"(
const page = 'Order 1042 placed for Ada Lovelace; shipped to London on 2026-12-19. '.repeat(15000);
)";
constexpr const char* kLongTextIndexOf = R"(
for (let i = 0; i < 30; i++) {
  n += page.indexOf('placed for Grace') + (page.includes('on 2027') ? 1 : 0);
}
)";
constexpr const char* kLongTextAbsentFirst = R"(
for (let i = 0; i < 50; i++) n += page.indexOf('Zurich');
)";
constexpr const char* kLongTextReplace = R"(
for (let i = 0; i < 20; i++) n += page.replace('on 2027', 'x').length;
)";
constexpr const char* kLongTextReplaceAll = R"(
for (let i = 0; i < 5; i++) n += page.replaceAll('London', 'Paris').length;
)";
constexpr const char* kLongTextSplit = R"(
for (let i = 0; i < 5; i++) n += page.split('; ').length;
)";
constexpr const char* kLongTextLastIndexOf = R"(
const headed = 'Orders placed in December\n' + page;
for (let i = 0; i < 100; i++) n += headed.lastIndexOf('Orders placed in December');
)";
constexpr const char* kWideTextLastIndexOf = R"(
const wide = 'Orders placed in December (\u20ac)\n' + page;
for (let i = 0; i < 100; i++) n += wide.lastIndexOf('Orders placed in December');
)";
// The same searches where the text is of 16-bit characters, as a page's text is once it holds one
// character beyond U+00FF: the page with a line of prices in euros, replaced once; an indented JSON
// answer that holds one euro sign, searched for its last key and back for its first (their first
// character, the quote, begins every key); a text whose searched first character is at every place,
// forward and back; and a list of steps with an arrow in each line, split and replaced.
constexpr const char* kWideTextReplace = R"(
const wide = 'Prices in \u20ac\n' + page;
for (let i = 0; i < 20; i++) n += wide.replace('on 2027', 'x').length;
)";
constexpr const char* kWideJson = R"(
const rows = Array.from({ length: 8000 }, (_, i) => ({ id: i, name: 'item ' + i, price: i * 1.25 }));
const json = JSON.stringify({ rows, currency: '\u20ac', total: 1 }, null, 2);
let n = 0;
)";
constexpr const char* kWideJsonIndexOf = R"(
for (let i = 0; i < 30; i++) n += json.indexOf('"total"');
)";
constexpr const char* kWideJsonLastIndexOf = R"(
for (let i = 0; i < 30; i++) n += json.lastIndexOf('"rows"');
)";
constexpr const char* kWideRun = R"(
const run = '\u20ac' + 'a'.repeat(1e6);
let n = 0;
)";
constexpr const char* kWideRunIndexOf = R"(
for (let i = 0; i < 10; i++) n += run.indexOf('ab');
)";
constexpr const char* kWideRunLastIndexOf = R"(
for (let i = 0; i < 10; i++) n += run.lastIndexOf('ab');
)";
constexpr const char* kArrows = R"(
const steps = 'open the order page \u2192 check the total; print the receipt\n'.repeat(16000);
let n = 0;
)";
constexpr const char* kArrowsSplit = R"(
for (let i = 0; i < 5; i++) n += steps.split('; ').length;
)";
constexpr const char* kArrowsReplace = R"(
for (let i = 0; i < 20; i++) n += steps.replace('check the tax', 'x').length;
)";
constexpr const char* kShortTextIndexOf = R"(
const line = 'Order 1042 placed for Ada Lovelace on 2026';
let n = 0;
for (let i = 0; i < 100000; i++) n += line.indexOf('Lovelace') + line.indexOf('Grace');
)";
constexpr const char* kShortTextLastIndexOf = R"(
const line = 'Order 1042 placed for Ada Lovelace on 2026';
let n = 0;
for (let i = 0; i < 100000; i++) n += line.lastIndexOf('placed') + line.lastIndexOf('Grace');
)";

std::string long_text_script(const char* searches) {
  return std::string(kLongText) + "let n = 0;\n" + searches;
}

// A large script compiled: a test file of many steps and helpers, as the parser meets it.
std::string compiled_script() {
  std::string body;
  for (int i = 0; i < 2000; ++i) {
    body += "function helper" + std::to_string(i) + "(page, value) { const field = 'field-" +
            std::to_string(i) + "'; if (value > " + std::to_string(i) +
            ") { return field + ':' + value; } return null; }\n";
  }
  return "let n = 0;\nfor (let round = 0; round < 5; round++) {\n  const f = Function(" + std::string("`") +
         body + "return helper1999(null, 2000);`);\n  n += f().length;\n}\n";
}

void run_script(benchmark::State& state, const std::string& script) {
  for (auto _ : state) {
    auto [sender, receiver] = tav::runner::engine::make_script_call_channel();
    auto control = tav::runner::engine::run_control_new(std::chrono::hours(1));
    auto result = tav::runner::engine::script_engine_run(script, "{}", sender, control);
    if (!result) {
      state.SkipWithError(result.error().message.c_str());
      break;
    }
  }
}

void texts(benchmark::State& state) { run_script(state, kTexts); }
void collections(benchmark::State& state) { run_script(state, kCollections); }
void json_round_trips(benchmark::State& state) { run_script(state, kJson); }
void regular_expressions(benchmark::State& state) { run_script(state, kRegExps); }
void compilation(benchmark::State& state) {
  static const std::string script = compiled_script();
  run_script(state, script);
}
void long_text_index_of(benchmark::State& state) { run_script(state, long_text_script(kLongTextIndexOf)); }
void long_text_absent_first_char(benchmark::State& state) {
  run_script(state, long_text_script(kLongTextAbsentFirst));
}
void long_text_replace(benchmark::State& state) { run_script(state, long_text_script(kLongTextReplace)); }
void long_text_replace_all(benchmark::State& state) {
  run_script(state, long_text_script(kLongTextReplaceAll));
}
void long_text_split(benchmark::State& state) { run_script(state, long_text_script(kLongTextSplit)); }
void long_text_last_index_of(benchmark::State& state) {
  run_script(state, long_text_script(kLongTextLastIndexOf));
}
void wide_text_last_index_of(benchmark::State& state) {
  run_script(state, long_text_script(kWideTextLastIndexOf));
}
void wide_text_replace(benchmark::State& state) { run_script(state, long_text_script(kWideTextReplace)); }
void wide_json_index_of(benchmark::State& state) {
  run_script(state, std::string(kWideJson) + kWideJsonIndexOf);
}
void wide_json_last_index_of(benchmark::State& state) {
  run_script(state, std::string(kWideJson) + kWideJsonLastIndexOf);
}
void wide_first_char_everywhere(benchmark::State& state) {
  run_script(state, std::string(kWideRun) + kWideRunIndexOf);
}
void wide_first_char_everywhere_backward(benchmark::State& state) {
  run_script(state, std::string(kWideRun) + kWideRunLastIndexOf);
}
void wide_lines_split(benchmark::State& state) { run_script(state, std::string(kArrows) + kArrowsSplit); }
void wide_lines_replace(benchmark::State& state) { run_script(state, std::string(kArrows) + kArrowsReplace); }
void short_text_index_of(benchmark::State& state) { run_script(state, kShortTextIndexOf); }
void short_text_last_index_of(benchmark::State& state) { run_script(state, kShortTextLastIndexOf); }

BENCHMARK(texts)->Unit(benchmark::kMillisecond);
BENCHMARK(collections)->Unit(benchmark::kMillisecond);
BENCHMARK(json_round_trips)->Unit(benchmark::kMillisecond);
BENCHMARK(regular_expressions)->Unit(benchmark::kMillisecond);
BENCHMARK(compilation)->Unit(benchmark::kMillisecond);
BENCHMARK(long_text_index_of)->Unit(benchmark::kMillisecond);
BENCHMARK(long_text_absent_first_char)->Unit(benchmark::kMillisecond);
BENCHMARK(long_text_replace)->Unit(benchmark::kMillisecond);
BENCHMARK(long_text_replace_all)->Unit(benchmark::kMillisecond);
BENCHMARK(long_text_split)->Unit(benchmark::kMillisecond);
BENCHMARK(long_text_last_index_of)->Unit(benchmark::kMillisecond);
BENCHMARK(wide_text_last_index_of)->Unit(benchmark::kMillisecond);
BENCHMARK(wide_text_replace)->Unit(benchmark::kMillisecond);
BENCHMARK(wide_json_index_of)->Unit(benchmark::kMillisecond);
BENCHMARK(wide_json_last_index_of)->Unit(benchmark::kMillisecond);
BENCHMARK(wide_first_char_everywhere)->Unit(benchmark::kMillisecond);
BENCHMARK(wide_first_char_everywhere_backward)->Unit(benchmark::kMillisecond);
BENCHMARK(wide_lines_split)->Unit(benchmark::kMillisecond);
BENCHMARK(wide_lines_replace)->Unit(benchmark::kMillisecond);
BENCHMARK(short_text_index_of)->Unit(benchmark::kMillisecond);
BENCHMARK(short_text_last_index_of)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
