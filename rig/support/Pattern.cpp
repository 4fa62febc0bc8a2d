/*
 * Wraps std::regex behind a pointer to a type that is complete in this source alone. Matching runs
 * on the expression compiled by the constructor, and GroupsOf copies the results into strings, so
 * they do not depend on the searched text. A moved-from Pattern holds no expression and must be
 * assigned again before it is used.
 */
#include "Pattern.h"

#include <regex>

namespace support {

struct Pattern::Compiled {
  std::regex Expression;
};

namespace {

Pattern::Groups GroupsOf(const std::smatch &M) {
  Pattern::Groups Out;
  for (const auto &Group : M) Out.push_back(Group.str());
  return Out;
}

}  // namespace

// A malformed expression throws std::regex_error here, not at the first match.
Pattern::Pattern(const std::string &Expression, bool IgnoreCase)
    : Regex(std::make_unique<Compiled>(
          Compiled{std::regex(Expression, IgnoreCase ? std::regex::ECMAScript | std::regex::icase : std::regex::ECMAScript)})) {}

// Defaulted here because unique_ptr needs the complete Compiled type to delete it.
Pattern::~Pattern() = default;
Pattern::Pattern(Pattern &&) noexcept = default;
Pattern &Pattern::operator=(Pattern &&) noexcept = default;

std::optional<Pattern::Groups> Pattern::Match(const std::string &Text) const {
  std::smatch M;
  if (!std::regex_match(Text, M, Regex->Expression)) return std::nullopt;
  return GroupsOf(M);
}

std::optional<Pattern::Groups> Pattern::Search(const std::string &Text) const {
  std::smatch M;
  if (!std::regex_search(Text, M, Regex->Expression)) return std::nullopt;
  return GroupsOf(M);
}

std::vector<Pattern::Groups> Pattern::FindAll(const std::string &Text) const {
  std::vector<Groups> Out;
  for (auto It = std::sregex_iterator(Text.begin(), Text.end(), Regex->Expression); It != std::sregex_iterator(); ++It) {
    Out.push_back(GroupsOf(*It));
  }
  return Out;
}

std::string Pattern::Replace(const std::string &Text, const std::string &With, bool FirstOnly) const {
  // With follows the ECMAScript replacement format: $1 inserts the first group, $& the whole match
  // and $$ a plain dollar sign.
  return std::regex_replace(Text, Regex->Expression, With,
                            FirstOnly ? std::regex_constants::format_first_only : std::regex_constants::format_default);
}

}  // namespace support
