// Every record kind the harness writes (its freestanding writer, compiled for
// the host) read back by the rig's reader gives the values written: each
// field filled to its edge (widest numbers, every byte in text, absent and
// present optional fields, the last word of each word list).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engines/ovmf/HarnessRecordRead.h"
#include "engines/ovmf/harness/HarnessOutput.h"

namespace {

namespace out = harness::out;

struct StringSink {
  std::string Text;
  void Put(CHAR8 C) { Text += C; }
};

// Text and bytes the samples point at: every byte value once.
const std::string &AllBytes() {
  static const std::string Bytes = [] {
    std::string B;
    for (int C = 0; C < 256; C++) B += static_cast<char>(C);
    return B;
  }();
  return Bytes;
}

// Fills each field of a record with a sample value; Present says whether an
// optional field is given.
struct Sampler {
  bool Present = true;
  uint64_t Seed = 0;

  template <class... F>
  void operator()(F &...Fields) {
    (Field(Fields), ...);
  }
  template <class N>
  auto Field(N &Value) -> decltype(static_cast<N>(0) >> 1, void()) {
    Value = static_cast<N>(Seed++ % 2 == 0 ? ~N{0} : static_cast<N>(0x5A5A5A5A5A5A5A5Aull >> (Seed % 8)));
  }
  void Field(out::Bytes &B) { B = {AllBytes().data(), Present ? AllBytes().size() : 0}; }
  void Field(out::Text &T) { T = {AllBytes().data(), Present ? AllBytes().size() : 0}; }
  template <class T>
  void Field(out::Layout<T> &L) {
    auto *Bytes = reinterpret_cast<uint8_t *>(&L.Value);
    for (size_t Index = 0; Index < sizeof(T); Index++) Bytes[Index] = static_cast<uint8_t>(Seed + Index * 37);
  }
  template <class T>
  void Field(record::Maybe<T> &M) {
    M.Present = Present;
    Field(M.Value);
    if (!Present) M.Value = T{};
  }
  template <class E>
  auto Field(E &Value) -> decltype(WordsOf(Value), void()) {
    Value = static_cast<E>(WordsOf(Value).Count - 1);
  }
  template <class R>
  auto Field(R &Nested) -> decltype(Nested.EachField(*this), void()) {
    Nested.EachField(*this);
  }
};

// A record's values, field by field, as text independent of the wire form.
struct Values {
  std::vector<std::string> List;

  template <class... F>
  void operator()(const F &...Fields) {
    (Field(Fields), ...);
  }
  template <class N>
  auto Field(const N &Value) -> decltype(static_cast<N>(0) >> 1, void()) {
    List.push_back("number " + std::to_string(static_cast<uint64_t>(Value)));
  }
  void Field(const out::Bytes &B) { List.push_back("bytes " + std::string(static_cast<const char *>(B.Data), B.Length)); }
  void Field(const out::Text &T) { List.push_back("text " + std::string(T.Data, T.Length)); }
  template <class T>
  void Field(const out::Layout<T> &L) {
    List.push_back("layout " + std::string(reinterpret_cast<const char *>(&L.Value), sizeof(T)));
  }
  template <class T>
  void Field(const record::Maybe<T> &M) {
    if (!M.Present) {
      List.push_back("absent");
      return;
    }
    Field(M.Value);
  }
  template <class E>
  auto Field(const E &Value) -> decltype(WordsOf(Value), void()) {
    List.push_back(std::string("word ") + WordsOf(Value).Words[static_cast<size_t>(Value)]);
  }
  template <class R>
  auto Field(const R &Nested) -> decltype(Nested.EachField(*this), void()) {
    Nested.EachField(*this);
  }
};

template <class R>
std::vector<std::string> ValuesOf(const R &Record) {
  Values V;
  Record.EachField(V);
  return V.List;
}

template <class R>
void RoundTrip(bool Present) {
  R Written{};
  Sampler S{Present, 0};
  Written.EachField(S);
  StringSink Sink;
  out::Write(Sink, Written);
  ASSERT_EQ(Sink.Text.back(), '\n') << R::kKind;
  const std::string Line = Sink.Text.substr(0, Sink.Text.size() - 1);
  ASSERT_EQ(Line.rfind(out::kLinePrefix, 0), 0u) << Line;
  EXPECT_EQ(Line.find('\n'), std::string::npos) << Line;
  ovmf::RecordStorage Storage;
  const R Read = ovmf::ReadRecord<R>(ovmf::RecordLine(Line.substr(4)), Storage);
  EXPECT_EQ(ValuesOf(Read), ValuesOf(Written)) << Line.substr(0, 120);
}

TEST(HarnessRecordRoundTrip, EveryRecordKindReadsBackAsWritten) {
  for (bool Present : {true, false}) {
    SCOPED_TRACE(Present ? "optional fields given" : "optional fields absent");
#define HARNESS_ROUND_TRIP(R) RoundTrip<out::R>(Present);
    HARNESS_OUTPUT_RECORDS(HARNESS_ROUND_TRIP)
#undef HARNESS_ROUND_TRIP
  }
}

// The SMM receipt on the line: the receiver's record, its fields in order.
TEST(HarnessRecordRoundTrip, TheSmmReceiptIsTheReceiversRecord) {
  out::SmmReceipt R{};
  R.Receipt.Command = 1;
  R.Receipt.PrivateData = 0xF51CE18;
  R.Receipt.PrivateDataLive = 1;
  R.Receipt.Table = 0xF517018;
  R.Receipt.TableLive = 1;
  R.Receipt.Signature = 0x54335341;
  R.Receipt.EndMarker = record::Maybe<UINT16>::Of(0xFFFF);
  StringSink Sink;
  out::Write(Sink, R);
  EXPECT_EQ(Sink.Text, "DXH smm-receipt 1 f51ce18 1 0 0 f517018 1 54335341 0 0 ffff -\n");
}

}  // namespace
