// A regular expression (ECMAScript syntax, as std::regex reads it), compiled
// once where it is made. The standard library's regex templates are
// instantiated in Pattern.cpp alone, not in every source that matches text.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace support {

class Pattern {
 public:
  // [0] the whole match, then each group ("" for a group that took no part).
  using Groups = std::vector<std::string>;

  explicit Pattern(const std::string &Expression, bool IgnoreCase = false);
  ~Pattern();
  Pattern(Pattern &&) noexcept;
  Pattern &operator=(Pattern &&) noexcept;

  // The whole text matches.
  std::optional<Groups> Match(const std::string &Text) const;
  // The first match within the text.
  std::optional<Groups> Search(const std::string &Text) const;
  bool Matches(const std::string &Text) const { return Match(Text).has_value(); }
  bool Finds(const std::string &Text) const { return Search(Text).has_value(); }
  // Every match, in order.
  std::vector<Groups> FindAll(const std::string &Text) const;
  // The text with every match (or the first only) replaced by With.
  std::string Replace(const std::string &Text, const std::string &With, bool FirstOnly = false) const;

 private:
  struct Compiled;
  std::unique_ptr<Compiled> Regex;
};

}  // namespace support
