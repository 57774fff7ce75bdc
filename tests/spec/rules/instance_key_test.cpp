/*
 * Holds check_instance_key to the key shape of each agent kind, with one table of keys that must
 * pass and one of keys that must fail with a given message. Rows pair the key with its AgentKind
 * because the same key can fit one agent and not another: settings.agent passes for Telegraf and
 * ElasticAgent but fails for Vector and Logstash. The refused rows also settle which rule is named
 * when a key could be faulted in more than one way.
 */
#include "spec/rules/instance_key.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "testing/result_matchers.h"

namespace tav::spec {
namespace {

using core::AgentKind;
using ::tav::testing::FailsWith;
using ::tav::testing::Succeeds;

// Tail of the message that two Telegraf rows share. A string literal and a string_view have no
// operator+, so those rows wrap it in a std::string first.
constexpr std::string_view kTelegrafSections =
    "section must be one of inputs, outputs, processors, aggregators, secretstores, settings";

// Telegraf plugin keys have two or three parts, but keys under settings.agent may go deeper, as
// settings.agent.a.b shows. Alloy needs at least three parts, takes more, and lets the label start
// with an underscore.
TEST(InstanceKey, AcceptsKeysThatFitTheAgent) {
  const struct {
    AgentKind kind;
    std::string key;
  } cases[] = {
      {AgentKind::Telegraf, "inputs.cpu"},
      {AgentKind::Telegraf, "inputs.cpu.main-1"},
      {AgentKind::Telegraf, "settings.agent"},
      {AgentKind::Telegraf, "settings.agent.flush_interval"},
      {AgentKind::Telegraf, "settings.agent.a.b"},
      {AgentKind::Vector, "sinks.s3"},
      {AgentKind::Vector, "settings.global"},
      {AgentKind::Logstash, "filter.mutate.step-1"},
      {AgentKind::Logstash, "input.beats"},
      {AgentKind::ElasticAgent, "inputs.system-metrics"},
      {AgentKind::ElasticAgent, "settings.agent"},
      {AgentKind::Alloy, "prometheus.scrape.default"},
      {AgentKind::Alloy, "a.b.c.d"},
      {AgentKind::Alloy, "loki.write._x1"},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.key);
    EXPECT_THAT(check_instance_key(entry.kind, entry.key), Succeeds());
  }
}

// Settings keys are judged by their own rule before the general shape: "settings" alone gets the
// settings message, where "inputs" alone gets the shape message. An unknown section is also
// reported ahead of the part count, since in"puts has a single part and still gets the list of
// sections. That row shows too that a quote inside the key is escaped in the message.
TEST(InstanceKey, RefusesWithTheRuleItBreaks) {
  // Ends the message of the three Alloy rows. A missing label, a label starting with a digit and
  // an empty middle part are all answered with this one text.
  const std::string alloy =
      ": alloy keys are component ids, <namespace>.<type>.<label> with a label of [a-z_][a-z0-9_]*";
  // Logstash has no settings section at all, so settings.agent is answered with its section list
  // and not with a settings rule. For TavolinAgent the expected message names no section after
  // "one of".
  const struct {
    AgentKind kind;
    std::string key;
    std::string message;
  } cases[] = {
      {AgentKind::Telegraf, "inputs", "instance key \"inputs\" must be <section>.<plugin>[.<name>]"},
      {AgentKind::Telegraf, "inputs.cpu.main.x",
       "instance key \"inputs.cpu.main.x\" must be <section>.<plugin>[.<name>]"},
      {AgentKind::Telegraf, "inputs.CPU", "instance key \"inputs.CPU\" must be <section>.<plugin>[.<name>]"},
      {AgentKind::Telegraf, "inputs..cpu",
       "instance key \"inputs..cpu\" must be <section>.<plugin>[.<name>]"},
      {AgentKind::Telegraf, "input.cpu", "instance key \"input.cpu\": " + std::string(kTelegrafSections)},
      {AgentKind::Telegraf, "settings.global",
       "instance key \"settings.global\": settings keys are settings.agent[.<part>]"},
      {AgentKind::Telegraf, "settings",
       "instance key \"settings\": settings keys are settings.agent[.<part>]"},
      {AgentKind::Telegraf, "settings.agent.",
       "instance key \"settings.agent.\": settings keys are settings.agent[.<part>]"},
      {AgentKind::Vector, "settings.agent",
       "instance key \"settings.agent\": settings keys are settings.global[.<part>]"},
      {AgentKind::Logstash, "settings.agent",
       "instance key \"settings.agent\": section must be one of input, filter, output"},
      {AgentKind::ElasticAgent, "inputs.a.b",
       "instance key \"inputs.a.b\": elastic-agent inputs are inputs.<id>"},
      {AgentKind::ElasticAgent, "inputs.", "instance key \"inputs.\": elastic-agent inputs are inputs.<id>"},
      {AgentKind::Alloy, "prometheus.scrape", "instance key \"prometheus.scrape\"" + alloy},
      {AgentKind::Alloy, "prometheus.scrape.1st", "instance key \"prometheus.scrape.1st\"" + alloy},
      {AgentKind::Alloy, "prometheus..x", "instance key \"prometheus..x\"" + alloy},
      {AgentKind::TavolinAgent, "inputs.cpu", "instance key \"inputs.cpu\": section must be one of "},
      {AgentKind::Telegraf, "in\"puts", "instance key \"in\\\"puts\": " + std::string(kTelegrafSections)},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.key);
    EXPECT_THAT(check_instance_key(entry.kind, entry.key), FailsWith(entry.message));
  }
}

}  // namespace
}  // namespace tav::spec
