// The harness's output records (harness/HarnessOutput.h) read back from
// their lines, field by field in the forms the header gives. A line that
// does not hold its record exactly is a BadLine naming what is wrong, never
// a guess.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engines/ovmf/harness/HarnessOutput.h"

namespace ovmf {

struct BadLine : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One "DXH" line: its kind and its fields, split at single spaces.
class RecordLine {
 public:
  // Line without its prefix.
  explicit RecordLine(std::string_view Line);
  std::string_view Kind() const { return Words.front(); }
  const std::vector<std::string_view> &Fields() const { return Words; }

 private:
  std::vector<std::string_view> Words;
};

// The bytes and text of one line's records, which their views point into.
class RecordStorage {
 public:
  const std::string &Keep(std::string Bytes) { return Held.emplace_back(std::move(Bytes)); }

 private:
  std::deque<std::string> Held;
};

// Reads a record's fields in their order from a line's words.
class FieldReader {
 public:
  FieldReader(const RecordLine &Line, RecordStorage &Storage) : Words(Line.Fields()), Storage(Storage) {}
  template <class... F>
  void operator()(F &...Fields) {
    (Field(Fields), ...);
  }
  void Finish() const {
    if (Next < Words.size()) throw BadLine("more fields than the record has");
  }

 private:
  std::string_view Take();
  uint64_t Number(unsigned Bits);
  std::string Decoded(std::string_view Word);  // hexadecimal pairs, or "-" for none
  std::string Unescaped(std::string_view Word);
  size_t Word(std::string_view Word, const harness::out::WordList &List);

  void Field(uint64_t &Value) { Value = Number(64); }
  void Field(uint32_t &Value) { Value = static_cast<uint32_t>(Number(32)); }
  void Field(uint16_t &Value) { Value = static_cast<uint16_t>(Number(16)); }
  void Field(uint8_t &Value) { Value = static_cast<uint8_t>(Number(8)); }
  void Field(harness::out::Bytes &B) {
    const std::string &Held = Storage.Keep(Decoded(Take()));
    B = {Held.data(), Held.size()};
  }
  void Field(harness::out::Text &T) {
    const std::string &Held = Storage.Keep(Unescaped(Take()));
    T = {Held.data(), Held.size()};
  }
  template <class T>
  void Field(harness::out::Layout<T> &L) {
    const std::string Bytes = Decoded(Take());
    if (Bytes.size() != sizeof(T)) {
      throw BadLine("a structure of " + std::to_string(sizeof(T)) + " bytes given in " + std::to_string(Bytes.size()));
    }
    std::memcpy(&L.Value, Bytes.data(), sizeof(T));
  }
  template <class T>
  void Field(record::Maybe<T> &M) {
    M = {};
    if (Next < Words.size() && Words[Next] == "-") {
      Next++;
      return;
    }
    M.Present = true;
    Field(M.Value);
  }
  template <class E>
  auto Field(E &Value) -> decltype(WordsOf(Value), void()) {
    Value = static_cast<E>(Word(Take(), WordsOf(Value)));
  }
  template <class R>
  auto Field(R &Nested) -> decltype(Nested.EachField(*this), void()) {
    Nested.EachField(*this);
  }

  const std::vector<std::string_view> &Words;
  RecordStorage &Storage;
  size_t Next = 1;  // after the kind
};

template <class R>
R ReadRecord(const RecordLine &Line, RecordStorage &Storage) {
  if (Line.Kind() != R::kKind) throw BadLine("not a " + std::string(R::kKind) + " record");
  R Record{};
  FieldReader Reader(Line, Storage);
  Record.EachField(Reader);
  Reader.Finish();
  return Record;
}

}  // namespace ovmf
