// Named-integer patcher over small AML byte fixtures.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Library/AmlPatchLib.h"
#include "binding/Status.h"

namespace {

using Bytes = std::vector<uint8_t>;

// "08 5C 'XMWA' 0C 00 00 00 00": hex bytes and quoted ASCII runs.
Bytes Aml(const std::string &Text) {
  // Tokens are split at white space, so a quoted run cannot contain a blank. "08 'XM' 0A" gives 08
  // 58 4D 0A. An unquoted token that does not start as a hex number makes stoul throw.
  Bytes Out;
  std::istringstream In(Text);
  std::string Token;
  while (In >> Token) {
    if (Token.front() == '\'') {
      Out.insert(Out.end(), Token.begin() + 1, Token.end() - 1);
    } else {
      Out.push_back(static_cast<uint8_t>(std::stoul(Token, nullptr, 16)));
    }
  }
  return Out;
}

// The bytes in front of the region (header bytes for a real caller) and the
// region itself, in one allocation that ends exactly where the region ends,
// so that a sanitizer build sees any access behind it.
class RegionBuffer {
 public:
  // Lead and Body are copied back to back, so reading Region()[-1] and Region()[-2] stays inside
  // the allocation when Lead has two bytes, as it has in all the tests here. An empty buffer still
  // allocates one byte.
  RegionBuffer(const Bytes &Lead, const Bytes &Body)
      : Size_(Lead.size() + Body.size()), LeadSize_(Lead.size()), Storage_(new uint8_t[Size_ ? Size_ : 1]) {
    std::memcpy(Storage_.get(), Lead.data(), Lead.size());
    // The data pointer of an empty vector may be null, which memcpy does not accept even for zero
    // bytes.
    if (!Body.empty()) std::memcpy(Storage_.get() + LeadSize_, Body.data(), Body.size());
  }
  uint8_t *Region() { return Storage_.get() + LeadSize_; }
  size_t RegionSize() const { return Size_ - LeadSize_; }
  Bytes Body() const { return Bytes(Storage_.get() + LeadSize_, Storage_.get() + Size_); }
  Bytes Lead() const { return Bytes(Storage_.get(), Storage_.get() + LeadSize_); }

 private:
  // Members are initialised in the order of declaration, and Storage_ is allocated from Size_, so
  // Size_ has to stay in front of it.
  size_t Size_;
  size_t LeadSize_;
  std::unique_ptr<uint8_t[]> Storage_;
};

struct PatchCase {
  const char *Title;
  std::string Lead;  // two bytes the search may look at in front of the region
  std::string Body;
  const char *Name;
  uint64_t Value;
  EFI_STATUS Status;
  std::string After;  // region after the call; empty: unchanged
};

// The cases fix the search rule and the write rule. A hit counts only if NameOp (08) stands before
// it, with at most one 5C or 5E between. After a rejected hit the search goes on four bytes later:
// in 70 08 08 08 08 08 0A 11 the key 08 08 08 08 hits at 1, behind 70, and is rejected; the match
// at 2 has 08 before it but is skipped, and at 5 too few bytes remain, hence kNotFound. A short
// name is padded with underscores, so "XM" finds 'XM__' and not 'XM'.
const PatchCase kPatchCases[] = {
    {"empty region", "2A 2A", "", "XMWA", 1, status::kNotFound, ""},
    {"region of three bytes", "2A 08", "'XMW'", "XMW", 1, status::kNotFound, ""},
    {"dword value", "2A 2A", "08 'XMWA' 0C 00 00 00 00", "XMWA", 0xFD800000, status::kSuccess,
     "08 'XMWA' 0C 00 00 80 FD"},
    {"root prefix", "2A 2A", "10 08 5C 'XMWA' 0C 11 11 11 11", "XMWA", 0xFD800000, status::kSuccess,
     "10 08 5C 'XMWA' 0C 00 00 80 FD"},
    {"parent prefix", "2A 2A", "10 08 5E 'XMWA' 0C 11 11 11 11", "XMWA", 0xFD800000, status::kSuccess,
     "10 08 5E 'XMWA' 0C 00 00 80 FD"},
    {"two parent prefixes", "2A 2A", "08 5E 5E 'XMWA' 0C 11 11 11 11", "XMWA", 5, status::kNotFound, ""},
    {"dotted path", "2A 2A", "08 5C 2E '_SB_XMWA' 0C 11 11 11 11", "XMWA", 5, status::kNotFound, ""},
    {"NameOp in the bytes before the region", "2A 08", "'XMWA' 0A 11", "XMWA", 0x22, status::kSuccess, "'XMWA' 0A 22"},
    {"NameOp and prefix before the region", "08 5C", "'XMWA' 0A 11", "XMWA", 0x22, status::kSuccess, "'XMWA' 0A 22"},
    {"reference before declaration", "2A 2A", "70 'XMWA' 60 08 'XMWA' 0A 11", "XMWA", 0x22, status::kSuccess,
     "70 'XMWA' 60 08 'XMWA' 0A 22"},
    {"inside a string", "2A 2A", "0D 08 'XMWA' 0A 41 00", "XMWA", 0x7A, status::kSuccess, "0D 08 'XMWA' 0A 7A 00"},
    {"first of two declarations", "2A 2A", "08 'LENA' 0B 11 11 08 'LENA' 0B 11 11", "LENA", 0x5678, status::kSuccess,
     "08 'LENA' 0B 78 56 08 'LENA' 0B 11 11"},
    {"after a rejection P+1 is not examined", "2A 2A", "70 08 08 08 08 08 0A 11", "\x08\x08\x08\x08", 0x22,
     status::kNotFound, ""},
    {"after a rejection P+2 is not examined", "2A 2A", "70 'A' 08 'A' 08 'A' 08 0A 11",
     "A\x08"
     "A\x08",
     0x22, status::kNotFound, ""},
    {"after a rejection P+3 is not examined", "2A 2A", "70 'AB' 08 'AB' 08 'A' 0A 11",
     "AB\x08"
     "A",
     0x22, status::kNotFound, ""},
    {"after a rejection P+4 is examined", "2A 2A", "70 'A' 08 08 08 'A' 08 08 08 0A 11", "A\x08\x08\x08", 0x22,
     status::kSuccess, "70 'A' 08 08 08 'A' 08 08 08 0A 22"},
    {"ZeroOp takes 1", "2A 2A", "08 'XMWB' 00", "XMWB", 1, status::kSuccess, "08 'XMWB' 01"},
    {"OneOp takes 0", "2A 2A", "08 'XMWB' 01", "XMWB", 0, status::kSuccess, "08 'XMWB' 00"},
    {"ZeroOp refuses 2", "2A 2A", "08 'XMWB' 00 0A 05", "XMWB", 2, status::kInvalidParameter, ""},
    {"OneOp refuses 2", "2A 2A", "08 'XMWB' 01 0A 05", "XMWB", 2, status::kInvalidParameter, ""},
    {"OnesOp", "2A 2A", "08 'XMWB' FF 0A 05", "XMWB", 0, status::kInvalidParameter, ""},
    {"string object", "2A 2A", "08 'XMWB' 0D 'ab' 00", "XMWB", 0, status::kInvalidParameter, ""},
    {"byte value cut to 8 bits", "2A 2A", "08 'LENB' 0A 11 22", "LENB", 0x1FF, status::kSuccess, "08 'LENB' 0A FF 22"},
    {"word value cut to 16 bits", "2A 2A", "08 'LENB' 0B 11 11 22", "LENB", 0x12345678, status::kSuccess,
     "08 'LENB' 0B 78 56 22"},
    {"qword upper bytes cleared", "2A 2A", "08 'XMWA' 0E FF FF FF FF FF FF FF FF 22", "XMWA", 0xFD800000,
     status::kSuccess, "08 'XMWA' 0E 00 00 80 FD 00 00 00 00 22"},
    {"two-character name", "2A 2A", "08 'XM' 0A 11 08 'XM__' 0A 11", "XM", 0x22, status::kSuccess,
     "08 'XM' 0A 11 08 'XM__' 0A 22"},
    {"empty name", "2A 2A", "08 '____' 0A 11", "", 0x22, status::kSuccess, "08 '____' 0A 22"},
    {"hit at the very end", "2A 2A", "08 'XMWA'", "XMWA", 0, status::kInvalidParameter, ""},
    {"byte prefix at the very end", "2A 2A", "08 'XMWA' 0A", "XMWA", 0, status::kInvalidParameter, ""},
    {"dword cut by the end", "2A 2A", "08 'XMWA' 0C 11 11 11", "XMWA", 0, status::kInvalidParameter, ""},
    {"qword cut by the end", "2A 2A", "08 'XMWA' 0E 11 11 11 11 11 11 11", "XMWA", 0, status::kInvalidParameter, ""},
    {"ZeroOp as the last byte", "2A 2A", "08 'XMWA' 00", "XMWA", 1, status::kSuccess, "08 'XMWA' 01"},
    {"dword ending at the last byte", "2A 2A", "08 'XMWA' 0C 11 11 11 11", "XMWA", 0xA0B0C0D0, status::kSuccess,
     "08 'XMWA' 0C D0 C0 B0 A0"},
};

TEST(AmlPatcherTest, PatchCases) {
  for (const PatchCase &Case : kPatchCases) {
    SCOPED_TRACE(Case.Title);
    // A fresh buffer for each case, built from the text, so no patch carries over into the next
    // one.
    RegionBuffer Buffer(Aml(Case.Lead), Aml(Case.Body));
    EXPECT_EQ(PatchAmlNameInteger(Buffer.Region(), Buffer.RegionSize(), Case.Name, Case.Value), Case.Status);
    // The whole region is compared, so a write wider than the object is caught by the 22 some
    // cases place behind it. For the refused cases, it proves that nothing was written before the
    // error was returned.
    EXPECT_EQ(Buffer.Body(), Aml(Case.After.empty() ? Case.Body : Case.After));
    // The search may read the bytes in front of the region, but they must not change.
    EXPECT_EQ(Buffer.Lead(), Aml(Case.Lead));
  }
}

TEST(AmlPatcherTest, FindReturnsTheByteBehindTheName) {
  RegionBuffer Buffer(Aml("2A 2A"), Aml("70 'XMWA' 60 10 08 5C 'XMWA' 0C 00 00 00 00"));
  UINT8 *DataObject = nullptr;
  ASSERT_EQ(FindAmlNameObject(Buffer.Region(), Buffer.RegionSize(), "XMWA", &DataObject), status::kSuccess);
  // The first XMWA, at 1, follows 70 and is no declaration. The second has 08 at 7, 5C at 8 and
  // its name at 9 to 12, so the data object, the 0C prefix, is at 13.
  EXPECT_EQ(DataObject, Buffer.Region() + 13);

  // Starts as a recognisable non-null pointer, to show that a failed search leaves the caller's
  // variable as it was.
  UINT8 *Untouched = Buffer.Region();
  EXPECT_EQ(FindAmlNameObject(Buffer.Region(), Buffer.RegionSize(), "LENA", &Untouched), status::kNotFound);
  EXPECT_EQ(Untouched, Buffer.Region());
}

// The search one position at a time, as the declaration rule states it.
size_t ReferenceFind(const uint8_t *Region, size_t Size, const uint8_t Key[4]) {
  // Written as P + 4 <= Size because Size - 4 would wrap around for regions shorter than a name.
  // The loop has no increment of its own: a mismatch moves on by one byte, a rejected hit by four.
  for (size_t P = 0; P + 4 <= Size;) {
    if (std::memcmp(Region + P, Key, 4) != 0) {
      P++;
      continue;
    }
    const uint8_t *Hit = Region + P;
    // Steps over one prefix at most, so 08 5E 5E before a name is rejected: the byte before the
    // nearer 5E is another 5E, not 08. For a hit at 0 this reads up to two bytes in front of
    // Region, which the caller must provide.
    const uint8_t *Start = (Hit[-1] == 0x5C || Hit[-1] == 0x5E) ? Hit - 1 : Hit;
    // The offset of the data object, which equals Size when the name ends the region. This still
    // counts as found.
    if (Start[-1] == 0x08) return P + 4;
    P += 4;
  }
  // No real offset can have this value, so it is free to mean that nothing was found.
  return SIZE_MAX;
}

// The word-at-a-time scan against the plain one, over bytes made of planted
// keys and of the bytes the rule looks at or that provoke spurious lanes in
// the word test (a byte one above a key byte), at every length around the
// block size. The keys include self-overlapping ones, where the skip after
// a rejected hit decides the result.
TEST(AmlPatcherTest, ScanAgreesWithBytewiseSearch) {
  // 0x42 is the same byte as 'B', so it is drawn twice as often. 0x09 is one above the 0x08 found
  // in some keys, and 0x42 one above 'A'.
  const uint8_t Alphabet[] = {'A', 'B', 'L', 'E', 'N', 0x40, 0x42, 0x08, 0x09, 0x5C, 0x5E, 0x00};
  // The literals are split after \x08 because a hex escape takes every hex digit that follows:
  // unsplit, it would swallow the A. Each name has exactly four characters, so no padding is
  // needed and its bytes can serve as the key.
  const char *const Names[] = {"LENA", "A\x08" "A\x08", "\x08\x08\x08\x08", "AB\x08" "A", "AAAA"};
  // A fixed seed repeats the same inputs on each run, so the size and round in a failure message
  // are enough to find the case again.
  std::mt19937 Random(1234);
  std::uniform_int_distribution<int> Pick(0, sizeof(Alphabet) - 1);
  // One step in six plants a whole key, since random bytes alone would seldom form one.
  std::uniform_int_distribution<int> Plant(0, 5);
  size_t Found = 0;
  for (const char *Name : Names) {
    const uint8_t *Key = reinterpret_cast<const uint8_t *>(Name);
    for (size_t Size = 0; Size <= 48; Size++) {
      for (int Round = 0; Round < 200; Round++) {
        Bytes Body;
        while (Body.size() < Size) {
          if (Plant(Random) == 0) {
            Body.insert(Body.end(), Key, Key + 4);
          } else {
            Body.push_back(Alphabet[Pick(Random)]);
          }
        }
        // A key planted near the end can overshoot Size. Cutting it off leaves a partial name as
        // the last bytes, which neither search may accept.
        Body.resize(Size);
        // With 08 5E in front, a key at offset 0 is a valid declaration, so hits that depend on
        // the bytes before the region are covered too.
        RegionBuffer Buffer(Aml("08 5E"), Body);
        UINT8 *DataObject = nullptr;
        EFI_STATUS Status = FindAmlNameObject(Buffer.Region(), Size, Name, &DataObject);
        size_t Expected = ReferenceFind(Buffer.Region(), Size, Key);
        if (Expected == SIZE_MAX) {
          ASSERT_EQ(Status, status::kNotFound) << "size " << Size << " round " << Round;
        } else {
          ASSERT_EQ(Status, status::kSuccess) << "size " << Size << " round " << Round;
          // Both sides give the position behind the name, so this also shows that they chose the
          // same hit when there are several.
          ASSERT_EQ(static_cast<size_t>(DataObject - Buffer.Region()), Expected);
          Found++;
        }
      }
    }
  }
  // 5 names, 49 sizes and 200 rounds make 49000 searches; without this bound the test could pass
  // on inputs where hardly anything is found.
  EXPECT_GT(Found, 5000u);  // the inputs must exercise accepted hits too
}

}  // namespace
