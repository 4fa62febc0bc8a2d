/*
 * Turns one line of text into words and the words into typed values, throwing BadLine where
 * something does not fit. RecordLine splits the line into views of the caller's text, so that text
 * must outlive it. A FieldReader then steps through the words with Take, and the decoders turn
 * each word into a number, bytes, text or a list index.
 */
#include "HarnessRecordRead.h"

namespace ovmf {

namespace {

unsigned Digit(char C) {
  if (C >= '0' && C <= '9') return static_cast<unsigned>(C - '0');
  if (C >= 'a' && C <= 'f') return static_cast<unsigned>(C - 'a' + 10);
  throw BadLine("not a hexadecimal digit");
}

}  // namespace

RecordLine::RecordLine(std::string_view Line) {
  for (size_t At = 0;;) {
    const size_t Space = Line.find(' ', At);
    // Two spaces in a row leave an empty word here, so a doubled space shifts the later fields by
    // one.
    Words.push_back(Line.substr(At, Space == std::string_view::npos ? std::string_view::npos : Space - At));
    if (Space == std::string_view::npos) break;
    At = Space + 1;
  }
  if (Words.front().empty()) throw BadLine("a record without its kind");
}

std::string_view FieldReader::Take() {
  if (Next >= Words.size()) throw BadLine("a field is missing");
  return Words[Next++];
}

uint64_t FieldReader::Number(unsigned Bits) {
  const std::string_view W = Take();
  // Shorter words pass: 16 bits take one to four digits. The upper bound keeps the shift below
  // from losing high bits.
  if (W.empty() || W.size() > Bits / 4) throw BadLine("not a " + std::to_string(Bits) + "-bit number");
  uint64_t Value = 0;
  for (char C : W) Value = Value << 4 | Digit(C);
  return Value;
}

std::string FieldReader::Decoded(std::string_view W) {
  if (W == "-") return {};
  if (W.size() % 2 != 0) throw BadLine("an odd number of hexadecimal digits");
  std::string Out;
  for (size_t At = 0; At < W.size(); At += 2) Out += static_cast<char>(Digit(W[At]) << 4 | Digit(W[At + 1]));
  return Out;
}

std::string FieldReader::Unescaped(std::string_view W) {
  std::string Out;
  for (size_t At = 0; At < W.size(); At++) {
    if (W[At] != '\\') {
      Out += W[At];
      continue;
    }
    if (At + 3 >= W.size()) throw BadLine("a cut escape");
    if (W[At + 1] != 'x') throw BadLine("an unknown escape");
    Out += static_cast<char>(Digit(W[At + 2]) << 4 | Digit(W[At + 3]));
    At += 3;
  }
  return Out;
}

// The index is cast straight to the enum by the caller, so List must follow the enumerators'
// order.
size_t FieldReader::Word(std::string_view W, const harness::out::WordList &List) {
  std::string Known;
  for (size_t Index = 0; Index < List.Count; Index++) {
    if (W == List.Words[Index]) return Index;
    Known += std::string(Index == 0 ? "" : ", ") + List.Words[Index];
  }
  throw BadLine("not one of " + Known);
}

}  // namespace ovmf
