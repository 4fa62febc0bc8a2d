/*
 * Reads "key = value" facts from text and compares two sets of them. SplitLines and ParseFacts
 * turn a file into a map, and Compare lists the keys whose values differ once memory addresses are
 * masked. LoadDifferences separately reads a list of known differences, and Difference::Covers
 * tells whether one of its entries applies to a given key.
 */
#include "ProbeFacts.h"

#include "support/Pattern.h"

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <stdexcept>

namespace probe_facts {

namespace {
// Stands in a Mismatch for the side that lacks the key.
const char *const kAbsent = "(absent)";
const char *const kChannelKey = "probe.channel";
}  // namespace

// Leaves out empty lines and a trailing carriage return. ParseFacts relies on this when it looks
// at the first character of each line.
std::vector<std::string> SplitLines(const std::string &Text) {
  std::vector<std::string> Lines;
  std::istringstream In(Text);
  for (std::string Line; std::getline(In, Line);) {
    if (!Line.empty() && Line.back() == '\r') Line.pop_back();
    if (!Line.empty()) Lines.push_back(Line);
  }
  return Lines;
}

Facts ParseFacts(const std::vector<std::string> &Lines, const std::string &Source) {
  Facts Out;
  for (size_t I = 0; I < Lines.size(); I++) {
    if (Lines[I][0] == '#') continue;
    // The first separator splits the line, so "a = b = c" gives key "a" and value "b = c".
    const size_t Equals = Lines[I].find(" = ");
    const std::string Where = Source + ": line " + std::to_string(I + 1) + " ('" + Lines[I] + "')";
    if (Equals == std::string::npos || Equals == 0) throw std::runtime_error(Where + ": not a 'key = value' line");
    if (!Out.emplace(Lines[I].substr(0, Equals), Lines[I].substr(Equals + 3)).second) {
      throw std::runtime_error(Where + ": the key is given twice");
    }
  }
  return Out;
}

Facts ReadFactsFile(const std::filesystem::path &File) {
  std::ifstream In(File);
  const std::string Text{std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
  // The iterators read the buffer directly and do not set the stream's state, so a file that could
  // not be opened is what ends up here.
  if (!In && !In.eof()) throw std::runtime_error(File.string() + ": cannot read it");
  return ParseFacts(SplitLines(Text), File.string());
}

// Searching backwards from position 0 can match only at the start, which makes this a prefix test.
bool IsContent(const std::string &Key) { return Key.rfind("platform.", 0) == 0; }

// "@0x7F10" and "@0x8A00" both become "@", so values that differ only in where something was
// placed compare equal. Only upper-case hex digits are matched.
std::string AddressesAside(const std::string &Value) {
  static const support::Pattern Address("@0x[0-9A-F]+");
  return Address.Replace(Value, "@");
}

// A trailing * makes the entry a prefix: "a.*" covers "a.b" but not "ab".
bool Difference::Covers(const std::string &FactKey) const {
  if (!Key.empty() && Key.back() == '*') return FactKey.rfind(Key.substr(0, Key.size() - 1), 0) == 0;
  return FactKey == Key;
}

std::vector<Difference> LoadDifferences(const std::filesystem::path &File) {
  std::ifstream In(File);
  if (!In) throw std::runtime_error(File.string() + ": cannot open the list of differences");
  static const support::Pattern Entry(R"(^(intended|pending) +([^ :]+)(?: +on +([a-z0-9-]+))?: +(\S.*)$)");
  std::vector<Difference> Out;
  std::set<std::pair<std::string, std::string>> Seen;
  int Number = 0;
  for (std::string Line; std::getline(In, Line);) {
    // Counted before comments and blank lines are skipped, so that errors give the line number in
    // the file.
    Number++;
    if (Line.empty() || Line[0] == '#') continue;
    const std::string Where = File.filename().string() + ":" + std::to_string(Number);
    const auto M = Entry.Match(Line);
    if (!M) throw std::runtime_error(Where + ": not 'intended|pending KEY [on SCENARIO]: reason': " + Line);
    Difference D{(*M)[1] == "pending", (*M)[2], (*M)[3], (*M)[4]};
    // One key may appear again for another scenario; only the same pair of key and scenario is
    // refused.
    if (!Seen.emplace(D.Key, D.Scenario).second) throw std::runtime_error(Where + ": " + D.Key + " is listed twice");
    Out.push_back(D);
  }
  return Out;
}

std::vector<Mismatch> Compare(const Facts &Recorded, const Facts &Other, bool WithContent) {
  // The union of both sides' keys, so a fact present on one side only is reported too, and the
  // result comes out in key order.
  std::set<std::string> Keys;
  for (const Facts *F : {&Recorded, &Other}) {
    for (const auto &[Key, Value] : *F) Keys.insert(Key);
  }
  std::vector<Mismatch> Out;
  for (const std::string &Key : Keys) {
    if (Key == kChannelKey || (IsContent(Key) && !WithContent)) continue;
    const auto A = Recorded.find(Key), B = Other.find(Key);
    const std::string Left = A == Recorded.end() ? kAbsent : A->second;
    const std::string Right = B == Other.end() ? kAbsent : B->second;
    // Addresses are masked only for the comparison; the mismatch keeps the full values.
    if (AddressesAside(Left) != AddressesAside(Right)) Out.push_back({Key, Left, Right});
  }
  return Out;
}

}  // namespace probe_facts
