// Typed reading of a parsed JSON document in which every error names the file
// and the JSON pointer of the value that is wrong, e.g.
// "scenario.json: /hobs/2/lifetime: expected an integer 0..255".
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace dxesim {

// A key as a JSON pointer reference token ("~" and "/" escaped).
std::string EscapePointer(std::string_view Key);
// Text with its control characters (a NUL among them) written as \u00XX, for a message.
std::string Printable(std::string_view Text);

class JsonNode {
 public:
  JsonNode(const nlohmann::json &Value, std::string Path, const std::string &File)
      : Value_(&Value), Path_(std::move(Path)), File_(&File) {}

  const std::string &Path() const { return Path_; }
  const std::string &File() const { return *File_; }
  const nlohmann::json &Raw() const { return *Value_; }

  [[noreturn]] void Fail(const std::string &What) const;

  // Objects: every member must be one of Allowed (a misspelt field is an error).
  void ExpectObject(std::initializer_list<std::string_view> Allowed) const;
  std::optional<JsonNode> Member(std::string_view Key) const;
  JsonNode Required(std::string_view Key) const;
  std::vector<std::pair<std::string, JsonNode>> Members() const;
  bool Has(std::string_view Key) const;

  std::vector<JsonNode> Items() const;  // the elements of an array

  // A JSON integer, or a string holding a decimal or 0x-hexadecimal number.
  uint64_t Integer(uint64_t Min = 0, uint64_t Max = UINT64_MAX) const;
  bool Boolean() const;
  std::string String() const;
  // One of the words; the error lists them.
  std::string Word(std::span<const std::string_view> Words) const;
  std::string Word(std::initializer_list<std::string_view> Words) const {
    return Word(std::span<const std::string_view>(Words.begin(), Words.size()));
  }

  // Optional members with a default.
  uint64_t IntegerOr(std::string_view Key, uint64_t Default, uint64_t Min = 0, uint64_t Max = UINT64_MAX) const;
  bool BooleanOr(std::string_view Key, bool Default) const;

 private:
  JsonNode Child(const nlohmann::json &Value, std::string_view Key) const;
  const nlohmann::json *Value_;
  std::string Path_;
  const std::string *File_;
};

// A whole document; parse errors name the file, the byte offset, line and column.
class JsonDocument {
 public:
  JsonDocument(std::string File, const std::string &Text);
  JsonNode Root() const { return JsonNode(Value_, "", File_); }

 private:
  std::string File_;
  nlohmann::json Value_;
};

// A map key such as "0xC0010058" read as an integer.
uint64_t KeyInteger(const JsonNode &Node, const std::string &Key, uint64_t Max);

}  // namespace dxesim
