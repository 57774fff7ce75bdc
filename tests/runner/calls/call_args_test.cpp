/*
 * Checks how the arguments of script calls are read from JSON: selectors, options, HTTP requests,
 * fill texts, select choices, uploads and dialog answers. Most tests pair an argument with the
 * exact message of its refusal and then look at the values that accepted input yields. Readers
 * that need secrets, files or the kind of surface get a run state from CallsRun, the others work
 * on the JSON alone. A changed message therefore needs a change to its row here.
 */
#include "runner/calls/call_args.h"

#include <gtest/gtest.h>

#include <string>

#include "calls_fixture.h"
#include "runner/calls/request_args.h"
#include "runner/calls/text_args.h"
#include "runner/calls/upload_args.h"

namespace tav::runner::calls {
namespace {

using calls_testing::CallsRun;

// The text has to be valid JSON, since the value is taken without a check.
json::Value parsed(std::string_view text) { return json::parse(text).value(); }

// Returns the message of a refusal. Input that was wrongly accepted comes back as "(accepted)", so
// the comparison fails with a readable text instead of reading an error that does not exist. The
// kind is checked too, because bad arguments are errors and not failed checks.
template <typename T>
std::string refusal(const api::StepResult<T>& result) {
  if (result) return "(accepted)";
  EXPECT_EQ(result.error().kind(), api::StepError::Kind::Error);
  return result.error().message();
}

TEST(SelectorArg, RefusesBadListsWithTheirMessages) {
  // Nine selectors, one more than the limit of 8.
  const std::string nine =
      R"([{"css":"#a"},{"css":"#a"},{"css":"#a"},{"css":"#a"},{"css":"#a"},{"css":"#a"},)"
      R"({"css":"#a"},{"css":"#a"},{"css":"#a"}])";
  struct Case {
    std::string args;
    std::string message;
  };
  // args is the whole argument list and position 0 is read from it, so the outer brackets are not
  // the selector array: [[]] passes an empty array, while [] passes nothing and reads as null.
  // Entry numbers in the messages count from 1, and field names are case-sensitive, so Role is
  // unknown.
  const Case cases[] = {
      {R"([[]])", "selector array must not be empty"},
      {"[" + nine + "]", "selector array has at most 8 selectors (got 9)"},
      {R"([[{"css":"#a"},["#b"]]])", "selector array entry #2 must be a selector, not a nested array"},
      {R"([[{"css":"#a"},{"Role":"x"}]])", "selector #2: unknown selector field \"Role\""},
      {R"([])", "invalid selector null"},
      {R"([""])", "invalid selector \"\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(refusal(selector_arg(parsed(c.args), 0)), c.message);
  }
  const auto list = selector_arg(parsed(R"([[{"css":"#a"},{"css":"#b"}]])"), 0);
  ASSERT_TRUE(list);
  EXPECT_EQ(list.value().size(), 2u);
  // Two selectors are written in brackets, and a list of one as the bare selector.
  EXPECT_EQ(selector_list_text(list.value()), R"([{ css: "#a" }, { css: "#b" }])");
  EXPECT_EQ(selector_list_text(std::span(list.value()).first(1)), R"({ css: "#a" })");
}

TEST(OptionsArg, AcceptsObjectsOfKnownNamesOnly) {
  static constexpr std::string_view kKnown[] = {"timeout", "state"};
  // Both names are unknown and zeta is written first, yet alpha is reported: the names are met in
  // sorted order.
  EXPECT_EQ(refusal(options_arg(parsed(R"([1,{"zeta":1,"alpha":2}])"), 1, kKnown)),
            "unknown option \"alpha\" (known: timeout, state)");
  EXPECT_EQ(refusal(options_arg(parsed(R"([1,"x"])"), 1, kKnown)),
            "options must be an object such as { timeout: \u2026 }, not \"x\"");
  EXPECT_EQ(refusal(options_arg(parsed(R"([1,[]])"), 1, kKnown)),
            "options must be an object such as { timeout: \u2026 }, not []");
  // A null and a missing argument both mean no options, while an empty object is accepted as
  // options that are present.
  EXPECT_FALSE(options_arg(parsed(R"([1,null])"), 1, kKnown).value());
  EXPECT_FALSE(options_arg(parsed(R"([1])"), 1, kKnown).value());
  EXPECT_TRUE(options_arg(parsed(R"([1,{}])"), 1, kKnown).value());
  // Null is refused like a value of another type, and navigate has a wording of its own.
  EXPECT_EQ(refusal(want_url_text(parsed("5"))), "url must be a string");
  EXPECT_EQ(refusal(want_window_text(json::Value())), "window must be a string");
  EXPECT_EQ(refusal(want_navigate_url(json::Value())), "navigate needs a URL");
}

// Each row breaks one rule, or two where the order of the checks is to be seen.
TEST(RequestOptions, RefusesWithTheMessagesThatTellWhatToChange) {
  struct Case {
    std::string method;
    std::string url;
    std::string options;
    std::string message;
  };
  // A blank method or URL counts as missing. The method is checked before the URL, so "fetch" with
  // a null URL is told about the method. A json of false is a given value and collides with body.
  // A secret object is refused as a header value just like a number.
  const Case cases[] = {
      {"null", R"("/x")", "null", "request needs an HTTP method (GET, POST, PUT, PATCH, DELETE, HEAD)"},
      {R"("  ")", R"("/x")", "null", "request needs an HTTP method (GET, POST, PUT, PATCH, DELETE, HEAD)"},
      {R"("fetch")", "null", "null",
       "request: unsupported method \"fetch\" (allowed: GET, POST, PUT, PATCH, DELETE, HEAD)"},
      {R"("GET")", R"("   ")", "null", "request needs a URL"},
      {R"("GET")", R"("/x")", R"("x")", "options must be an object such as { headers: \u2026 }, not \"x\""},
      {R"("GET")", R"("/x")", R"({"zeta":1,"alpha":1})",
       "unknown option \"alpha\" (known: headers, body, json, cookies, timeout)"},
      {R"("GET")", R"("/x")", R"({"Timeout":1})",
       "unknown option \"Timeout\" (known: headers, body, json, cookies, timeout)"},
      {R"("GET")", R"("/x")", R"({"headers":[]})", "request: headers must be an object of string values"},
      {R"("GET")", R"("/x")", R"({"headers":{"X":5}})", "request: header \"X\" value must be a string"},
      {R"("GET")", R"("/x")", R"({"headers":{"X":{"secret":"pw"}}})",
       "request: header \"X\" value must be a string"},
      {R"("GET")", R"("/x")", R"({"headers":{"a b":"1"}})", "request: invalid header name \"a b\""},
      {R"("GET")", R"("/x")", R"({"headers":{"X":"a\nb"}})", "request: invalid value for header \"X\""},
      {R"("GET")", R"("/x")", R"({"body":"a","json":false})", "request: pass body or json, not both"},
      {R"("GET")", R"("/x")", R"({"body":1})", "request: body must be a string"},
      {R"("GET")", R"("/x")", R"({"cookies":"yes"})", "request: cookies must be true or false"},
      {R"("GET")", R"("/x")", R"({"timeout":-1})",
       "request: timeout must be a non-negative number of milliseconds"},
      {R"("GET")", R"("/x")", R"({"timeout":"100"})",
       "request: timeout must be a non-negative number of milliseconds"},
  };
  for (const Case& c : cases) {
    // The three inputs together name the failing row, as no single one of them is unique.
    SCOPED_TRACE(c.method + " " + c.url + " " + c.options);
    EXPECT_EQ(refusal(parse_request_options(parsed(c.method), parsed(c.url), parsed(c.options))), c.message);
  }
}

TEST(RequestOptions, BuildsTheCheckedRequest) {
  // Method and URL are trimmed and the method's case is ignored, so " Post " becomes Post and " /x
  // " becomes /x. Without options the timeout is 15 seconds and cookies are off.
  auto plain = parse_request_options(parsed(R"(" Post ")"), parsed(R"(" /x ")"), json::Value());
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain.value().method, http::HttpMethod::Post);
  EXPECT_EQ(plain.value().url, "/x");
  EXPECT_TRUE(plain.value().headers.empty());
  EXPECT_FALSE(plain.value().body);
  EXPECT_EQ(plain.value().timeout, std::chrono::seconds(15));
  EXPECT_FALSE(plain.value().cookies);

  auto with_json =
      parse_request_options(parsed(R"("pAtCh")"), parsed(R"("/x")"),
                            parsed(R"({"headers":{"X-B":"2","X-A":"1"},"json":{"b":1,"a":[true,null]},)"
                                   R"("timeout":1500.7,"cookies":true})"));
  ASSERT_TRUE(with_json);
  const auto& request = with_json.value();
  EXPECT_EQ(request.method, http::HttpMethod::Patch);
  // Header names are lowercased and come in sorted order, although X-B was written first. The
  // content type that json brings is added at the end.
  const std::vector<std::pair<std::string, std::string>> headers{
      {"x-a", "1"}, {"x-b", "2"}, {"content-type", "application/json"}};
  EXPECT_EQ(request.headers, headers);
  // The body is written anew from the parsed value, so its keys are sorted as well.
  EXPECT_EQ(request.body, R"({"a":[true,null],"b":1})");
  // The fraction of a millisecond is cut off: 1500.7 becomes 1500.
  EXPECT_EQ(request.timeout, std::chrono::milliseconds(1500));
  EXPECT_TRUE(request.cookies);

  // A content type of the script's own, in whatever case, keeps the JSON one from being added, so
  // one header remains. A GET may carry a body.
  auto own_type = parse_request_options(parsed(R"("GET")"), parsed(R"("/x")"),
                                        parsed(R"({"headers":{"Content-Type":"text/plain"},"json":{}})"));
  ASSERT_TRUE(own_type);
  EXPECT_EQ(own_type.value().headers.size(), 1u);
  EXPECT_EQ(own_type.value().body, "{}");
  // A json of null counts as not given, unlike the false in the table above, so it may stand
  // beside body. A text body brings no content type.
  auto text_body =
      parse_request_options(parsed(R"("GET")"), parsed(R"("/x")"), parsed(R"({"body":"abc","json":null})"));
  ASSERT_TRUE(text_body);
  EXPECT_EQ(text_body.value().body, "abc");
  EXPECT_TRUE(text_body.value().headers.empty());
}

TEST(TextArguments, ReadFillTextAndSelectOptions) {
  CallsRun run;
  run.input.secrets = {{"pw", "hunter2"}};
  // A withheld secret is known by name but has no value to fill in.
  run.input.withheld_secrets = {{"held", std::nullopt}};
  struct Case {
    std::string value;
    std::string text;
  };
  // Null becomes the empty text, a string is taken without its quotes, and other values are
  // written as JSON. An object naming a secret is replaced by the secret's value, so pw gives
  // hunter2.
  const Case texts[] = {{"null", ""},       {"0", "0"},
                        {"false", "false"}, {R"([1,"a"])", R"([1,"a"])"},
                        {R"("x")", "x"},    {R"({"secret":"pw"})", "hunter2"}};
  for (const Case& c : texts) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(parse_text_or_secret(run.state, parsed(c.value)).value(), c.text);
  }
  // A withheld secret is refused by name, so a fill cannot go on with an empty text in its place.
  EXPECT_EQ(refusal(parse_text_or_secret(run.state, parsed(R"({"secret":"held"})"))),
            "\"held\" is not one of the test's secrets");
  EXPECT_EQ(refusal(parse_text_or_secret(run.state, parsed(R"({"secret":1})"))),
            "a text or app.secret(name) is expected");
  EXPECT_EQ(refusal(parse_text_or_secret(run.state, parsed("{}"))), "a text or app.secret(name) is expected");

  // Numbers become text, and a single value becomes a list of one. An empty list is accepted, but
  // null is not.
  EXPECT_EQ(parse_select_options(parsed(R"(["a",3])")).value(), (std::vector<std::string>{"a", "3"}));
  EXPECT_EQ(parse_select_options(parsed("3")).value(), std::vector<std::string>{"3"});
  EXPECT_TRUE(parse_select_options(parsed("[]")).value().empty());
  EXPECT_EQ(refusal(parse_select_options(json::Value())),
            "select takes an option or a list of options, not null");
  // Two entries are wrong, and the first of them is named.
  EXPECT_EQ(refusal(parse_select_options(parsed(R"(["a",true,null])"))),
            "select takes an option or a list of options, not true");
}

TEST(UploadFiles, ReadsTestFilesAndMadeFiles) {
  CallsRun run;
  run.input.files["notes.txt"] = spec::FileContent{spec::FileEncoding::Text, "hello"};
  // The content "!!" is not base64. It is stored as it is, so the error appears when the file is
  // asked for.
  run.input.files["bad.bin"] = spec::FileContent{spec::FileEncoding::Base64, "!!"};
  const std::string usage =
      "upload takes a name of the test's files, { name, text } or { name, base64 }, or an array of them ([] "
      "clears the input)";
  struct Case {
    std::string files;
    std::string message;
  };
  // File names are case-sensitive, and a name may occur once whether the file comes from the test
  // or is made by the script. A text of null beside a base64 string is refused, not ignored. The
  // two rows with a secret differ: one as text has its own message, one as base64 gets the general
  // one.
  const Case cases[] = {
      {"null", usage},
      {"5", usage},
      {"[null]", usage},
      {R"("NOTES.txt")", "\"NOTES.txt\" is not one of the test's files"},
      {R"(["notes.txt","notes.txt"])", "two files named \"notes.txt\""},
      {R"(["notes.txt",{"name":"notes.txt","text":"x"}])", "two files named \"notes.txt\""},
      {R"({"name":"a.txt","text":"x","mode":1})", "unknown field \"mode\": " + usage},
      {R"({"text":"x"})", "a file the script makes needs a name: " + usage},
      {R"({"name":"a.txt","text":null,"base64":"eA=="})",
       "a.txt: a file has a text or a base64 string, one of them"},
      {R"({"name":"a.txt","text":{"secret":"pw"}})",
       "a.txt: a file's content is a plain string, never a secret"},
      {R"({"name":"a.txt","base64":{"secret":"pw"}})",
       "a.txt: a file has a text or a base64 string, one of them"},
      {R"({"name":"notes","text":"x"})", "file name \"notes\" has no extension (orders.csv, logo.png)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.files);
    EXPECT_EQ(refusal(parse_upload_files(run.state, parsed(c.files))), c.message);
  }
  // Only the beginning is compared, as the rest of the message describes the decoding error. rfind
  // with position 0 returns 0 exactly when the text starts with it.
  EXPECT_EQ(refusal(parse_upload_files(run.state, parsed(R"("bad.bin")")))
                .rfind("bad.bin: base64 does not decode", 0),
            0u);

  auto files = parse_upload_files(
      run.state, parsed(R"(["notes.txt",{"name":"made.txt","text":"hi"},{"name":"b.bin","base64":"eA=="}])"));
  ASSERT_TRUE(files);
  // The files keep the order of the argument, and base64 content arrives decoded: eA== is x.
  const std::vector<page::UploadFile> expected{{"notes.txt", "hello"}, {"made.txt", "hi"}, {"b.bin", "x"}};
  EXPECT_EQ(files.value(), expected);
  EXPECT_TRUE(parse_upload_files(run.state, parsed("[]")).value().empty());

  // Each file is below 1 MiB, but together they have 1,200,000 bytes against 1,048,576, so the
  // limit applies to their sum.
  const std::string half(600'000, 'a');
  json::Value big = json::Value::array(
      {json::Value{{"name", "a.txt"}, {"text", half}}, json::Value{{"name", "b.txt"}, {"text", half}}});
  EXPECT_EQ(refusal(parse_upload_files(run.state, big)),
            "bounds: the files a script makes are at most 1 MiB per upload (1200000 bytes)");
  // 1 << 20 is exactly 1 MiB, which is still accepted.
  json::Value exact =
      json::Value::array({json::Value{{"name", "a.txt"}, {"text", std::string(1 << 20, 'a')}}});
  EXPECT_TRUE(parse_upload_files(run.state, exact));
}

// CallsRun has a desktop surface, and that is what the refusal names.
TEST(DialogAnswers, AreForBrowserTests) {
  CallsRun run;
  EXPECT_EQ(refusal(parse_dialog_answers(run.state, parsed(R"({"accept":true})"))),
            "app.answerDialogs is for browser tests");
}

}  // namespace
}  // namespace tav::runner::calls
