/*
 * Loads test documents from a temporary tree and checks the compiled LocalTest or the exact error
 * lines. Loading goes from the test file through its modules, environment and parameters to the
 * secret values, and the tests pin which problems are reported together and which stop it earlier.
 * Environment variables come from a map in the fixture, so the real process environment plays no
 * part. Module folders are also walked directly, to check order, links and depth.
 */
#include "agent/local/local_test.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>

#include "base/digest.h"
#include "testing/temp_dir.h"

namespace tav::agent::local {
namespace {

namespace fs = std::filesystem;

using testing::write_file;

// Builds a complete TOML test. Doubled braces come out of fmt as single ones, while braces inside
// extra_spec are left alone because it is an argument. extra_spec lands under [spec], so plain
// keys must come before any table header it opens. The script sits in a quoted TOML string and
// must not contain double quotes.
std::string test_doc(std::string_view extra_spec, std::string_view script = "app.navigate('/');",
                     std::string_view name = "checkout") {
  return fmt::format(R"(apiVersion = "v1"
kind = "Test"
metadata = {{ name = "{}", owner = "qa-web" }}

[spec]
timeout = "2m"
script = "{}"
{}
[spec.browser]
startUrl = "https://shop.test/"
)",
                     name, script, extra_spec);
}

// Gives each test its own root folder and its own set of variables, empty at the start.
class LocalTestLoading : public testing::TempDirTest {
 protected:
  Result<LocalTest, ErrorLines> load(LocalTestInputs inputs) {
    return load_local_test(inputs, [this](std::string_view name) -> std::optional<std::string> {
      auto found = env_.find(std::string(name));
      if (found == env_.end()) return std::nullopt;
      return found->second;
    });
  }
  // When the test loads against expectation, this records a failure and returns no lines. Callers
  // check the size before they index, so the empty list ends them cleanly.
  ErrorLines errors_of(LocalTestInputs inputs) {
    auto result = load(std::move(inputs));
    if (result) {
      ADD_FAILURE() << "the test loaded";
      return {};
    }
    return result.error();
  }
  // Stands in for the process environment: a name that is absent here counts as not set.
  std::map<std::string, std::string> env_;
};

TEST_F(LocalTestLoading, CompilesATestWithItsBoundsAndHash) {
  const fs::path file = root_ / "deep" / "login.toml";
  write_file(file, test_doc(""));
  auto local = load({.test_file = file});
  ASSERT_TRUE(local) << local.error().front();
  EXPECT_EQ(local.value().test.name, "checkout");
  EXPECT_EQ(local.value().test.timeout, "2m");
  EXPECT_EQ(local.value().test.script, "app.navigate('/');");
  // Without imports the compiled script is the source text itself, so the hash can be computed
  // from the literal.
  EXPECT_EQ(local.value().test.script_hash, sha256_hex(std::string_view("app.navigate('/');")));
  EXPECT_TRUE(local.value().test.browser.has_value());
  EXPECT_FALSE(local.value().test.environment);
  // The bounds do not follow the test's own time-out of 2m: 600'000 ms is ten minutes. The
  // download total is 128 * 1024 * 1024 bytes.
  EXPECT_EQ(local.value().bounds.timeout_ms, 600'000u);
  EXPECT_EQ(local.value().bounds.max_download_total, 134'217'728u);
}

TEST_F(LocalTestLoading, RefusalsOfTheTestFile) {
  write_file(root_ / "module.toml", R"(apiVersion = "v1"
kind = "TestModule"
metadata = { name = "common", owner = "qa-web" }
spec = { script = "export function login() {}" }
)");
  // Another kind of document is refused by the directory its path names.
  EXPECT_EQ(errors_of({.test_file = root_ / "module.toml"}),
            ErrorLines{"a TestModule must live under test-modules/"});
  write_file(root_ / "bad.toml", "kind = ");
  const auto syntax = errors_of({.test_file = root_ / "bad.toml"});
  ASSERT_EQ(syntax.size(), 1u);
  EXPECT_TRUE(syntax[0].starts_with("line 1: ")) << syntax[0];
  // The content is the valid document from test_doc, so the refusal is due to the file name alone.
  write_file(root_ / "Upper.TOML", test_doc(""));
  EXPECT_FALSE(load({.test_file = root_ / "Upper.TOML"}));
  EXPECT_EQ(errors_of({.test_file = root_ / "missing.toml"}).size(), 1u);

  // The script is checked before anything runs.
  write_file(root_ / "broken.toml", test_doc("", "app.click(("));
  const auto script = errors_of({.test_file = root_ / "broken.toml"});
  ASSERT_FALSE(script.empty());
  EXPECT_TRUE(script[0].starts_with("spec.script line 1: ")) << script[0];
}

TEST_F(LocalTestLoading, ModulesAreFoundNearTheTestAndWalkedInNameOrder) {
  // The text goes through fmt as a run-time format string, hence the doubled braces. With "x" and
  // "fx" the script becomes export function fx() {}.
  const std::string module = R"(apiVersion = "v1"
kind = "TestModule"
metadata = {{ name = "{}", owner = "qa-web" }}
spec = {{ script = "export function {}() {{}}" }}
)";
  const fs::path modules = root_ / "suite" / "test-modules";
  write_file(modules / "a" / "x.toml", fmt::format(fmt::runtime(module), "x", "fx"));
  write_file(modules / "a.toml", fmt::format(fmt::runtime(module), "a", "fa"));
  // Two ways to fail: b.toml is not TOML, while d.toml parses but its kind is not a string. c.TOML
  // has another extension and yields neither a document nor an error.
  write_file(modules / "b.toml", "not toml at all = = =");
  write_file(modules / "c.TOML", "ignored");
  write_file(modules / "d.toml", "kind = 5");
  std::vector<spec::LoadedSpec> documents;
  ErrorLines errors;
  load_test_modules(modules, modules, documents, errors);
  // Names are compared folder by folder: the entry a sorts before a.toml and is walked at its
  // turn. Sorting whole paths as strings would reverse the two, since '.' comes before '/'.
  ASSERT_EQ(documents.size(), 2u);
  EXPECT_EQ(documents[0].path, "test-modules/a/x.toml");
  EXPECT_EQ(documents[1].path, "test-modules/a.toml");
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_TRUE(errors[0].starts_with("test-modules/b.toml: ")) << errors[0];
  EXPECT_TRUE(errors[1].starts_with("test-modules/d.toml: ")) << errors[1];

  // A link back up the tree is walked once, not forever.
  fs::create_directory_symlink(modules, modules / "a" / "loop");
  documents.clear();
  errors.clear();
  load_test_modules(modules, modules, documents, errors);
  EXPECT_EQ(documents.size(), 2u);

  fs::remove(modules / "b.toml");
  fs::remove(modules / "d.toml");
  // The test lies two folders below suite, so its modules are found only by searching upwards
  // through the parents.
  const fs::path file = root_ / "suite" / "one" / "two" / "shop.toml";
  write_file(file, test_doc("imports = [\"a\"]\n", "fa();"));
  auto local = load({.test_file = file});
  ASSERT_TRUE(local) << local.error().front();
  EXPECT_NE(local.value().test.script.find("function fa"), std::string::npos);
  // The hash covers the combined script, so a change in an imported module changes it too.
  EXPECT_EQ(local.value().test.script_hash, sha256_hex(local.value().test.script));
  EXPECT_FALSE(local.value().segments.empty());
}

TEST_F(LocalTestLoading, ParametersEnvironmentAndSecretsReportEveryProblemTogether) {
  const fs::path file = root_ / "shop.toml";
  write_file(file, test_doc(R"(environments = ["staging-*"]
secrets = { login = { secretRef = "shop_login" } }

[spec.params]
retries = { type = "integer", default = 1 }
)"));
  write_file(root_ / "prod.toml", R"(apiVersion = "v1"
kind = "Environment"
metadata = { name = "prod", owner = "qa-web" }

[spec.values]
retries = 2
)");
  // The environment comes first, then the parameters in the order given. The secret shop_login has
  // no value here either, but that is not a fourth line: missing secret values are reported only
  // once these checks pass.
  const ErrorLines three = errors_of({.test_file = file,
                                      .environment_file = root_ / "prod.toml",
                                      .params = {{"nope", "1"}, {"login", "x"}}});
  ASSERT_EQ(three.size(), 3u) << three.front();
  EXPECT_NE(three[0].find("the test does not run with environment prod (its environments: staging-*)"),
            std::string::npos);
  EXPECT_EQ(three[1], "--param nope: the test has no parameter nope");
  EXPECT_EQ(three[2],
            "--param login: login is a secret; its value comes from --secrets or TAVOLIN_SECRET_<NAME>");

  // The document has nothing but its kind, yet the only error is about the kind, so that is
  // checked before the missing fields.
  write_file(root_ / "test-kind.toml", "kind = \"Test\"\n");
  const ErrorLines kind = errors_of({.test_file = file, .environment_file = root_ / "test-kind.toml"});
  ASSERT_EQ(kind.size(), 1u);
  EXPECT_TRUE(kind[0].ends_with(": is a Test, not an Environment")) << kind[0];

  // The last --param wins, but each one is checked.
  const ErrorLines bad_first = errors_of({.test_file = file, .params = {{"retries", "x"}, {"retries", "5"}}});
  ASSERT_EQ(bad_first.size(), 1u);
  EXPECT_TRUE(bad_first[0].starts_with("--param retries: ")) << bad_first[0];

  // The variable name is the prefix followed by the secret's name in upper case.
  const ErrorLines missing_secret = errors_of({.test_file = file});
  EXPECT_EQ(missing_secret,
            ErrorLines{"secret shop_login: not in --secrets and TAVOLIN_SECRET_SHOP_LOGIN is not set"});

  env_["TAVOLIN_SECRET_SHOP_LOGIN"] = "hunter2";
  auto from_env = load({.test_file = file, .params = {{"retries", "3"}, {"retries", "5"}}});
  ASSERT_TRUE(from_env) << from_env.error().front();
  EXPECT_EQ(from_env.value().secret_values.at("shop_login"), "hunter2");
  // The text "5" has been converted to the declared integer type, and it replaces the earlier 3.
  EXPECT_EQ(from_env.value().test.params.at("retries"), json::Value(5));

  write_file(root_ / "secrets.toml", "\"shop_login\" = \"from-file\"\n");
  // The variable set above is still in env_, so this also shows that the secrets file takes
  // precedence.
  auto from_file = load({.test_file = file, .secrets_file = root_ / "secrets.toml"});
  ASSERT_TRUE(from_file);
  EXPECT_EQ(from_file.value().secret_values.at("shop_login"), "from-file");

  write_file(root_ / "bad-secrets.toml", "\"shop_login\" = 5\n");
  // The variable could still supply the value, but a secrets file that does not read is an error
  // all the same.
  const ErrorLines bad_secrets = errors_of({.test_file = file, .secrets_file = root_ / "bad-secrets.toml"});
  ASSERT_EQ(bad_secrets.size(), 1u);
  EXPECT_TRUE(bad_secrets[0].starts_with((root_ / "bad-secrets.toml").string() + ": ")) << bad_secrets[0];
}

// Before, opening a FIFO waited for a writer: the command hung, out of reach of SIGINT.
TEST_F(LocalTestLoading, WhatIsNoRegularFileIsRefusedAtOnce) {
  const fs::path fifo = root_ / "fifo.toml";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path file = root_ / "shop.toml";
  // The test must declare a secret: without one the secrets file is not opened, and the second
  // case would check nothing.
  write_file(file, test_doc("secrets = { login = { secretRef = \"shop_login\" } }\n"));
  struct Case {
    const char* name;
    LocalTestInputs inputs;
    std::string_view refusal;
  };
  const Case cases[] = {
      {"test file", {.test_file = fifo}, "not a regular file"},
      {"secrets", {.test_file = file, .secrets_file = fifo}, "not a regular file"},
      {"environment", {.test_file = file, .environment_file = fifo}, "not a regular file"},
      {"folder", {.test_file = root_}, "Is a directory (os error 21)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ErrorLines errors = errors_of(c.inputs);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find(c.refusal), std::string::npos) << errors[0];
  }
}

// Before, a link to "/" among the modules walked the whole file system, and 1,500 nested folders
// took most of a minute.
TEST_F(LocalTestLoading, ModuleLinksStayInsideTheFolderAndFoldersNestBoundedly) {
  const fs::path modules = root_ / "test-modules";
  write_file(modules / "a.toml", R"(apiVersion = "v1"
kind = "TestModule"
metadata = { name = "a", owner = "qa-web" }
spec = { script = "export function fa() {}" }
)");
  // Three kinds of link follow: a folder outside, a file outside, and a folder inside. The first
  // two are refused by name. The last leads back to modules already walked and adds neither a
  // document nor an error.
  fs::create_directory_symlink("/", modules / "everything");
  write_file(root_ / "outside.toml", "kind = 5");
  fs::create_symlink(root_ / "outside.toml", modules / "outside.toml");
  fs::create_directory_symlink(modules, modules / "inside");
  fs::path deep = modules / "deep";
  for (int level = 0; level < 40; ++level) deep /= "d";
  fs::create_directories(deep);
  // This file would add its own error if it were reached. The walk gives up far above it, so the
  // count of three below also proves that it was never parsed.
  write_file(deep / "x.toml", "kind = 5");

  std::vector<spec::LoadedSpec> documents;
  ErrorLines errors;
  load_test_modules(modules, modules, documents, errors);
  ASSERT_EQ(documents.size(), 1u);
  EXPECT_EQ(documents[0].path, "test-modules/a.toml");
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_TRUE(
      errors[0].starts_with("test-modules/deep/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d: folders nest deeper "
                            "than 16 levels below test-modules"))
      << errors[0];
  EXPECT_EQ(errors[1], "test-modules/everything: is a link out of the modules folder, which is not followed");
  EXPECT_EQ(errors[2],
            "test-modules/outside.toml: is a link out of the modules folder, which is not followed");
}

TEST_F(LocalTestLoading, ATestWithoutSecretsNeverReadsTheSecretsFile) {
  const fs::path file = root_ / "shop.toml";
  write_file(file, test_doc(""));
  // The path does not exist, so loading can succeed only if the file is never opened.
  EXPECT_TRUE(load({.test_file = file, .secrets_file = root_ / "does-not-exist.toml"}));
}

}  // namespace
}  // namespace tav::agent::local
