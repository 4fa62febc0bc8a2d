/*
 * Parses JSON text and gives checked access to it, reporting bad input as an InputError that names
 * the file and the place. JsonDocument first refuses NUL bytes, malformed text and repeated keys.
 * From there JsonNode walks down, each child extending its parent's JSON pointer, and the
 * conversions check type and range at the node where a value is used. Errors about a node go
 * through Fail, so they share one form; errors in the text itself give a byte offset, line and
 * column instead.
 */
#include "JsonReader.h"

#include "Errors.h"
#include "JsonKeys.h"
#include "Numbers.h"

namespace dxesim {

// One pass over the input, so the "~" of an escape is not escaped again: "a/b~c" becomes
// "a~1b~0c". Control characters are then made visible by Printable.
std::string EscapePointer(std::string_view Key) {
  std::string Out;
  for (char C : Key) {
    if (C == '~') Out += "~0";
    else if (C == '/') Out += "~1";
    else Out += C;
  }
  return Printable(Out);
}

std::string Printable(std::string_view Text) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string Out;
  for (char C : Text) {
    const auto Byte = static_cast<unsigned char>(C);
    if (Byte >= 0x20) Out += C;
    else Out += std::string("\\u00") + kDigits[Byte >> 4] + kDigits[Byte & 0xF];
  }
  return Out;
}

namespace {

// Small bounds read best in decimal and large ones in hex: 65535 stays decimal, 65536 is the first
// in hex.
std::string Bound(uint64_t Value) { return Value <= 0xFFFF ? std::to_string(Value) : Hex(Value); }

std::string Range(uint64_t Min, uint64_t Max) {
  if (Min == 0 && Max == UINT64_MAX) return "a 64-bit unsigned integer";
  if (Min == 0 && Max == UINT32_MAX) return "a 32-bit unsigned integer";
  return "an integer " + Bound(Min) + ".." + Bound(Max);
}

std::string TypeName(const nlohmann::json &Value) {
  if (Value.is_null()) return "null";
  if (Value.is_boolean()) return "a boolean";
  if (Value.is_number_float()) {
    const double D = Value.get<double>();
    // The parser stores an integer too large for 64 bits as a double, so size tells the two cases
    // apart. The limits lie just inside 2^64 (about 1.845e19) and -2^63 (about -9.223e18):
    // 20000000000000000000 is "beyond 64 bits", 1.5 and 1e3 are not.
    return D >= 1.8e19 || D <= -9.2e18 ? "a number beyond 64 bits" : "a number written with a fraction or an exponent";
  }
  if (Value.is_number_integer() && Value.get<int64_t>() < 0) return "a negative number";
  if (Value.is_number()) return "a number";
  if (Value.is_string()) return "the string \"" + Printable(Value.get<std::string>()) + "\"";
  if (Value.is_array()) return "an array";
  return "an object";
}

}  // namespace

// The document root has an empty pointer and is shown as "/". This must not return: Word ends on a
// call to it without a return value.
void JsonNode::Fail(const std::string &What) const {
  throw InputError(*File_ + ": " + (Path_.empty() ? "/" : Path_) + ": " + What);
}

JsonNode JsonNode::Child(const nlohmann::json &Value, std::string_view Key) const {
  return JsonNode(Value, Path_ + "/" + EscapePointer(Key), *File_);
}

void JsonNode::ExpectObject(std::initializer_list<std::string_view> Allowed) const {
  if (!Value_->is_object()) Fail("expected an object, found " + TypeName(*Value_));
  // The parsed object iterates in sorted key order, so of several unknown fields the
  // alphabetically first is reported, not the first in the file. The error is raised on the child
  // so that its pointer includes the field.
  for (const auto &[Key, Value] : Value_->items()) {
    bool Known = false;
    for (std::string_view Name : Allowed) Known = Known || Key == Name;
    if (!Known) {
      std::string List;
      for (std::string_view Name : Allowed) List += (List.empty() ? "" : ", ") + std::string(Name);
      Child(Value, Key).Fail("unknown field (known here: " + List + ")");
    }
  }
}

std::optional<JsonNode> JsonNode::Member(std::string_view Key) const {
  if (!Value_->is_object()) Fail("expected an object, found " + TypeName(*Value_));
  auto It = Value_->find(Key);
  // Only a missing key gives nullopt. A key set to null is present and yields a node.
  if (It == Value_->end()) return std::nullopt;
  return Child(*It, Key);
}

// Unlike Member, this answers false for a value that is not an object instead of failing.
bool JsonNode::Has(std::string_view Key) const { return Value_->is_object() && Value_->contains(Key); }

JsonNode JsonNode::Required(std::string_view Key) const {
  std::optional<JsonNode> Node = Member(Key);
  if (!Node) Fail("missing field \"" + std::string(Key) + "\"");
  return *Node;
}

// Pairs come in sorted key order, not file order. The returned keys are the raw ones; only the
// path inside each node is escaped.
std::vector<std::pair<std::string, JsonNode>> JsonNode::Members() const {
  if (!Value_->is_object()) Fail("expected an object, found " + TypeName(*Value_));
  std::vector<std::pair<std::string, JsonNode>> Out;
  for (const auto &[Key, Value] : Value_->items()) Out.emplace_back(Key, Child(Value, Key));
  return Out;
}

std::vector<JsonNode> JsonNode::Items() const {
  if (!Value_->is_array()) Fail("expected an array, found " + TypeName(*Value_));
  std::vector<JsonNode> Out;
  // The index becomes the last part of the pointer, as in "/list/0".
  for (size_t Index = 0; Index < Value_->size(); Index++) Out.push_back(Child((*Value_)[Index], std::to_string(Index)));
  return Out;
}

// Takes a non-negative JSON integer or a string that ParseUnsigned accepts. A number with a
// fraction or exponent is refused even when its value is whole, such as 4.0.
uint64_t JsonNode::Integer(uint64_t Min, uint64_t Max) const {
  std::optional<uint64_t> Value;
  if (Value_->is_number_unsigned()) Value = Value_->get<uint64_t>();
  else if (Value_->is_number_integer() && Value_->get<int64_t>() >= 0) Value = static_cast<uint64_t>(Value_->get<int64_t>());
  else if (Value_->is_string()) Value = ParseUnsigned(Value_->get<std::string>());
  if (!Value) Fail("expected " + Range(Min, Max) + ", found " + TypeName(*Value_));
  // Separate from the check above so that the message can give the number itself: 9 with limits 1
  // and 8 says "expected an integer 1..8, found 9".
  if (*Value < Min || *Value > Max) Fail("expected " + Range(Min, Max) + ", found " + Bound(*Value));
  return *Value;
}

bool JsonNode::Boolean() const {
  if (!Value_->is_boolean()) Fail("expected true or false, found " + TypeName(*Value_));
  return Value_->get<bool>();
}

std::string JsonNode::String() const {
  if (!Value_->is_string()) Fail("expected a string, found " + TypeName(*Value_));
  std::string Text = Value_->get<std::string>();
  // A file name, a word or a hex string with a NUL would be cut short there.
  if (Text.find('\0') != std::string::npos) Fail("the string \"" + Printable(Text) + "\" holds a NUL character");
  return Text;
}

std::string JsonNode::Word(std::span<const std::string_view> Words) const {
  std::string List;
  for (std::string_view W : Words) List += (List.empty() ? "\"" : ", \"") + std::string(W) + "\"";
  if (Value_->is_string()) {
    std::string Text = Value_->get<std::string>();
    for (std::string_view W : Words) {
      if (Text == W) return Text;
    }
  }
  // Reached both by a value that is not a string and by a word not in the list; TypeName makes the
  // difference visible. The comparison is exact, case included.
  Fail("expected one of " + List + ", found " + TypeName(*Value_));
}

uint64_t JsonNode::IntegerOr(std::string_view Key, uint64_t Default, uint64_t Min, uint64_t Max) const {
  std::optional<JsonNode> Node = Member(Key);
  // The default stands in only for a missing key. A null or a wrong type still fails, and the
  // default itself is not checked against the limits.
  return Node ? Node->Integer(Min, Max) : Default;
}

bool JsonNode::BooleanOr(std::string_view Key, bool Default) const {
  std::optional<JsonNode> Node = Member(Key);
  return Node ? Node->Boolean() : Default;
}

// For objects whose keys are numbers. The key has no node of its own, so the caller passes the
// node to blame.
uint64_t KeyInteger(const JsonNode &Node, const std::string &Key, uint64_t Max) {
  std::optional<uint64_t> Value = ParseUnsigned(Key);
  if (!Value || *Value > Max) Node.Fail("the key \"" + Key + "\" is not " + Range(0, Max));
  return *Value;
}

namespace {

std::string Position(const std::string &Text, size_t Byte) {
  size_t Line = 1, Column = 1;
  for (size_t Index = 0; Index < Byte && Index < Text.size(); Index++) {
    if (Text[Index] == '\n') {
      Line++;
      Column = 1;
    } else {
      Column++;
    }
  }
  return "byte offset " + std::to_string(Byte) + " (line " + std::to_string(Line) + ", column " +
         std::to_string(Column) + ")";
}

std::string Reason(const nlohmann::json::exception &Error) {
  std::string Text = Error.what();
  // The library's messages start with its exception name and number in brackets; this keeps what
  // follows.
  const size_t Colon = Text.rfind("] ");
  return Colon != std::string::npos ? Text.substr(Colon + 2) : Text;
}

}  // namespace

JsonDocument::JsonDocument(std::string File, const std::string &Text) : File_(std::move(File)) {
  // The parser would end the text at a NUL byte and take what follows unread.
  if (const size_t Nul = Text.find('\0'); Nul != std::string::npos)
    throw InputError(File_ + ": malformed JSON at " + Position(Text, Nul) + ": a NUL byte (JSON text holds none; a string writes it \\u0000)");
  // parse_error derives from the library's general exception, so its handler must come first. The
  // InputError for a repeated key is no library exception and leaves past both handlers unchanged.
  try {
    Value_ = nlohmann::json::parse(Text, RejectDuplicateKeys(File_));
  } catch (const nlohmann::json::parse_error &Error) {
    // The parser's byte is 1-based and points at the byte it stopped on.
    const size_t Byte = Error.byte > 0 ? Error.byte - 1 : 0;
    std::string Why = Reason(Error);
    // Cuts through the last ": ", which drops the library's own line and column, as Position
    // already gives them.
    const size_t Colon = Why.rfind(": ");
    if (Colon != std::string::npos) Why = Why.substr(Colon + 2);
    throw InputError(File_ + ": malformed JSON at " + Position(Text, Byte) + ": " + Why);
  } catch (const nlohmann::json::exception &Error) {
    // A number no double can hold: the parser names the token, not where it
    // stands, so the first place it occurs is given.
    std::string Why = Reason(Error);
    // The token stands between the first and last quote: for '1e999' it is 1e999, which is then
    // searched for in the text. Without two quotes the token is empty, and the message goes out
    // with no position.
    const size_t Open = Why.find('\''), Close = Why.rfind('\'');
    const std::string Token = Open != std::string::npos && Close > Open ? Why.substr(Open + 1, Close - Open - 1) : "";
    const size_t At = Token.empty() ? std::string::npos : Text.find(Token);
    throw InputError(File_ + ": malformed JSON" + (At != std::string::npos ? " at " + Position(Text, At) : "") +
                     ": " + Why);
  }
}

}  // namespace dxesim
