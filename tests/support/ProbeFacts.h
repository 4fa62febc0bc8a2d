// The probe's lines as facts, the list of known differences, and the
// comparison of two runs fact by fact.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace probe_facts {

// key -> value, from "key = value" lines ('#' lines are comments); throws std::runtime_error naming
// Source and the line for a line without " = " or a key given twice.
using Facts = std::map<std::string, std::string>;
Facts ParseFacts(const std::vector<std::string> &Lines, const std::string &Source);
std::vector<std::string> SplitLines(const std::string &Text);
// The facts of a recorded run (fixtures/ovmf/probe-ovmf-q35.txt).
Facts ReadFactsFile(const std::filesystem::path &File);

// Keys under "platform." are the platform's content; the rest is behaviour.
bool IsContent(const std::string &Key);
// The value with every "@0x..." address reduced to "@".
std::string AddressesAside(const std::string &Value);

// One entry of the list: "intended KEY [on SCENARIO]: reason" or "pending ...".
// A KEY ending in '*' stands for every key it begins (a shifted map).
struct Difference {
  bool Pending = false;
  std::string Key;
  bool Covers(const std::string &FactKey) const;
  std::string Scenario;  // empty: every scenario
  std::string Reason;
};
// Throws std::runtime_error with the line number for a malformed entry.
std::vector<Difference> LoadDifferences(const std::filesystem::path &File);

struct Mismatch {
  std::string Key;
  std::string Recorded;  // "(absent)" when the recording lacks the key
  std::string Other;
};
// Every fact where the two runs differ, addresses aside; content facts only
// when WithContent. The probe's own channel line is no fact of the platform.
std::vector<Mismatch> Compare(const Facts &Recorded, const Facts &Other, bool WithContent);

}  // namespace probe_facts
