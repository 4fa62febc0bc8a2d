/*
 * Predicts how the driver's patcher treats a named integer in a table. InspectName runs the
 * driver's search to find the accepted declaration and any later ones, counts the name's other
 * occurrences, and scans separately for declarations through paths. It then decodes the current
 * value and tries a patch on a copy. AddWarnings runs last, because it turns the filled-in fields
 * into text. Offsets in the results count from the table start, while the driver's search works on
 * the body, so the 36-byte header is added or subtracted between them.
 */
#include "AmlInspect.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>

#include "AmlFile.h"
#include "Numbers.h"
#include "Library/AmlPatchLib.h"
#include "uefi/IndustryStandard/AcpiAml.h"
#include "binding/Status.h"

namespace dxesim {

namespace {

// All 32 bits are set, so an encoding narrower than 32 bits cannot hold the value whole and the
// probe shows what it does about that.
constexpr uint64_t kWindowProbe = 0xFFFFFFFFull;

struct EncodingInfo {
  const char *Name;
  unsigned Bits;  // 0: not an integer the patcher handles
};

// Bits does two jobs: 0 marks an object that is not handled as an integer, and other values give
// the width. OnesOp gets 0 although it stands for a number, because it has no value bytes to
// overwrite. An unlisted opcode returns a null name, which the caller must replace.
EncodingInfo DescribeEncoding(uint8_t Byte) {
  switch (Byte) {
    case AML_ZERO_OP: return {"ZeroOp", 1};
    case AML_ONE_OP: return {"OneOp", 1};
    case AML_BYTE_PREFIX: return {"BytePrefix", 8};
    case AML_WORD_PREFIX: return {"WordPrefix", 16};
    case AML_DWORD_PREFIX: return {"DWordPrefix", 32};
    case AML_QWORD_PREFIX: return {"QWordPrefix", 64};
    case AML_ONES_OP: return {"OnesOp", 0};
    case AML_STRING_PREFIX: return {"StringPrefix", 0};
    case AML_BUFFER_OP: return {"BufferOp", 0};
    case AML_PACKAGE_OP: return {"PackageOp", 0};
    default: return {nullptr, 0};
  }
}

// The offset (from the table start) of the data object of the first
// declaration at or after From (a body offset), using the driver's search.
std::optional<uint64_t> FindFrom(std::span<const uint8_t> Table, uint32_t Length, uint64_t From, const char *Name) {
  const uint8_t *Body = Table.data() + kAcpiHeaderSize;
  const uint64_t BodySize = Length - kAcpiHeaderSize;
  // A hit at the very end of the table makes the next search start at BodySize; stopping here also
  // keeps BodySize - From from being zero or wrapping.
  if (From >= BodySize) return std::nullopt;
  UINT8 *DataObject = nullptr;
  if (FindAmlNameObject(Body + From, BodySize - From, Name, &DataObject) != status::kSuccess) return std::nullopt;
  return static_cast<uint64_t>(DataObject - Table.data());
}

// The name's 4-byte key, padded with '_' as AML pads a short name segment.
std::array<uint8_t, 4> KeyOf(const std::string &Name) {
  std::array<uint8_t, 4> Key = {'_', '_', '_', '_'};
  // Copies at most four characters, so a shorter name keeps its padding: "ABC" gives the key
  // "ABC_".
  std::memcpy(Key.data(), Name.data(), std::min<size_t>(Name.size(), 4));
  return Key;
}

// Every offset of the body at which the key lies (overlapping ones too).
unsigned CountKey(std::span<const uint8_t> Table, uint32_t Length, const std::string &Name) {
  if (Length < kAcpiHeaderSize + 4) return 0;
  const std::array<uint8_t, 4> Key = KeyOf(Name);
  const std::boyer_moore_horspool_searcher Search(Key.begin(), Key.end());
  const uint8_t *End = Table.data() + Length;
  unsigned Count = 0;
  // Steps one byte past each match rather than four, which is what lets overlapping matches count.
  for (const uint8_t *At = Table.data() + kAcpiHeaderSize; (At = std::search(At, End, Search)) != End; At++) Count++;
  return Count;
}

// NameOp positions whose name string ends in the name but which the
// patcher's test refuses: a dual or multi-segment path, or several parent
// prefixes. A byte scan like the patcher's, so bytes inside strings count too.
std::vector<uint64_t> FindPathDeclarations(std::span<const uint8_t> Table, uint32_t Length, const std::string &Name) {
  const std::array<uint8_t, 4> Key = KeyOf(Name);
  std::vector<uint64_t> Found;
  for (uint64_t NameOp = kAcpiHeaderSize; NameOp + 1 < Length; NameOp++) {
    // The search leaves out the table's last byte, since a NameOp there has no room for a name.
    // The loop counter jumps to the hit and the loop's own increment then moves past it.
    const void *Next = std::memchr(Table.data() + NameOp, AML_NAME_OP, Length - 1 - NameOp);
    if (Next == nullptr) break;
    NameOp = static_cast<uint64_t>(static_cast<const uint8_t *>(Next) - Table.data());
    uint64_t At = NameOp + 1;
    unsigned Prefixes = 0;
    if (At < Length && Table[At] == AML_ROOT_CHAR) {
      At++;
      Prefixes++;
    } else {
      while (At < Length && Table[At] == AML_PARENT_PREFIX_CHAR) {
        At++;
        Prefixes++;
      }
    }
    // A name without a dual or multi prefix has one segment. With a multi prefix, the count is the
    // byte behind it.
    uint64_t Segments = 1;
    if (At < Length && Table[At] == AML_DUAL_NAME_PREFIX) {
      Segments = 2;
      At++;
    } else if (At + 1 < Length && Table[At] == AML_MULTI_NAME_PREFIX) {
      Segments = Table[At + 1];
      At += 2;
    }
    // A single segment with at most one prefix character is the form left to the patcher's own
    // search, so it is not listed here. A count of 0 has no last segment to compare and would wrap
    // in the subtraction below.
    if (Segments == 0 || (Segments == 1 && Prefixes <= 1)) continue;
    // Only the last segment is compared. For a NameOp at 0x30 followed by a root character, a dual
    // prefix, "_SB_" and "XMWA", At is 0x33 and Last is 0x37, where "XMWA" begins.
    const uint64_t Last = At + 4 * (Segments - 1);
    if (Last + 4 <= Length && std::memcmp(Table.data() + Last, Key.data(), 4) == 0) Found.push_back(NameOp);
  }
  return Found;
}

std::optional<uint64_t> DecodeValue(std::span<const uint8_t> Table, uint32_t Length, uint64_t DataObject,
                                    unsigned Bits) {
  const uint8_t Encoding = Table[DataObject];
  // For these two the opcode byte is itself the value, 0 or 1, and no bytes follow.
  if (Encoding == AML_ZERO_OP || Encoding == AML_ONE_OP) return Encoding;
  const uint64_t Bytes = Bits / 8;
  if (Bits < 8 || DataObject + 1 + Bytes > Length) return std::nullopt;
  uint64_t Value = 0;
  // AML stores integers with the low byte first: 0x34 0x12 behind a WordPrefix gives 0x1234. The
  // check above has made sure that all value bytes lie before Length.
  for (uint64_t Index = 0; Index < Bytes; Index++) Value |= uint64_t{Table[DataObject + 1 + Index]} << (8 * Index);
  return Value;
}

void AddWarnings(NameInspection &N) {
  if (!N.Found) {
    // Tested before RejectedOccurrences because the bytes of a path declaration are counted there
    // too, and the path is the more exact reason.
    if (!N.PathDeclarations.empty()) {
      N.Warnings.push_back(N.Name + " is declared only through a path (dotted, or more than one ^; NameOp at " +
                           Hex(N.PathDeclarations.front()) + "), a form the patcher never accepts: the name is not patched");
    } else if (N.RejectedOccurrences > 0) {
      N.Warnings.push_back(N.Name + " occurs " + std::to_string(N.RejectedOccurrences) +
                           " time(s) but never right behind a NameOp: the name is not patched");
    } else {
      N.Warnings.push_back(N.Name + " is absent: the name is not patched");
    }
    return;
  }
  // The order of these tests matters: a non-integer has ValueBits of 0 and would otherwise be
  // described as too narrow. Only a successful probe reaches the width test, so that branch means
  // the value was shortened, not refused.
  if (!N.Integer) {
    N.Warnings.push_back(N.Name + " holds " + N.Encoding + ", not an integer: the patch is refused (" +
                         StatusName(N.ProbeStatus) + ")");
  } else if (N.ProbeStatus != status::kSuccess) {
    N.Warnings.push_back(N.Name + " is declared with " + N.Encoding +
                         (N.ValueBits == 1 ? " (a 0 or 1 placeholder)" : "") + ": a 32-bit window value is refused (" +
                         StatusName(N.ProbeStatus) + ") and the name keeps its value; declare it with a 32-bit "
                         "placeholder such as 0xFFFFFFFF");
  } else if (N.ValueBits < 32) {
    N.Warnings.push_back(N.Name + " is declared with " + N.Encoding + ": a 32-bit window value is silently cut to its low " +
                         std::to_string(N.ValueBits) + " bits; declare it with a 32-bit placeholder such as 0xFFFFFFFF");
  }
  for (uint64_t NameOp : N.PathDeclarations) {
    N.Warnings.push_back(N.Name + " is also declared at " + Hex(NameOp) +
                         " through a path (dotted, or more than one ^): the patcher never accepts that form, so "
                         "that declaration keeps its value");
  }
  if (!N.LaterDeclarations.empty()) {
    std::string Offsets;
    for (uint64_t Offset : N.LaterDeclarations) Offsets += (Offsets.empty() ? "" : ", ") + Hex(Offset);
    N.Warnings.push_back(N.Name + " is declared " + std::to_string(N.LaterDeclarations.size() + 1) +
                         " times: only the first in byte order (data object at " + Hex(N.DataObjectOffset) +
                         ") is patched, not the one(s) at " + Offsets);
  }
}

}  // namespace

NameInspection InspectName(std::span<const uint8_t> Table, uint32_t Length, const std::string &Name) {
  NameInspection N;
  N.Name = Name;
  std::optional<uint64_t> Hit = FindFrom(Table, Length, 0, Name.c_str());
  unsigned Occurrences = CountKey(Table, Length, Name);
  if (Hit) {
    N.Found = true;
    N.DataObjectOffset = *Hit;
    // Every later accepted declaration: the driver's search, restarted
    // behind each hit as its own scan would skip it.
    for (std::optional<uint64_t> Next = Hit; Next;) {
      // Subtracting the header turns the table offset back into a body offset. Each search starts
      // at the previous hit's data object, so hits move forward and the loop ends at the first
      // miss.
      Next = FindFrom(Table, Length, *Next - kAcpiHeaderSize, Name.c_str());
      if (Next) N.LaterDeclarations.push_back(*Next);
    }
  }
  const unsigned Declarations = N.Found ? 1 + static_cast<unsigned>(N.LaterDeclarations.size()) : 0;
  // With four occurrences, one accepted declaration and one later one, 2 remain. The comparison
  // keeps the unsigned subtraction from wrapping.
  N.RejectedOccurrences = Occurrences > Declarations ? Occurrences - Declarations : 0;
  N.PathDeclarations = FindPathDeclarations(Table, Length, Name);

  if (N.Found) {
    if (N.DataObjectOffset < Length) {
      N.EncodingByte = Table[N.DataObjectOffset];
      EncodingInfo Info = DescribeEncoding(N.EncodingByte);
      N.Encoding = Info.Name != nullptr ? Info.Name : "an object of opcode " + Hex(N.EncodingByte, 2);
      N.Integer = Info.Bits != 0;
      N.ValueBits = Info.Bits;
      // Shifting a 64-bit number by 64 is undefined, so the full width has its own case. Otherwise
      // 16 bits give 0xFFFF and one bit gives 1.
      N.MaxValue = Info.Bits == 64 ? UINT64_MAX : (Info.Bits == 0 ? 0 : (1ull << Info.Bits) - 1);
      if (N.Integer) N.Value = DecodeValue(Table, Length, N.DataObjectOffset, Info.Bits);
    } else {
      N.Encoding = "nothing (the table ends right after the name)";
    }
    // The copy stops at Length, so the probe leaves the caller's table untouched and sees no
    // trailing bytes.
    std::vector<uint8_t> Copy(Table.begin(), Table.begin() + Length);
    N.ProbeStatus = PatchAmlNameInteger(Copy.data() + kAcpiHeaderSize, Length - kAcpiHeaderSize, Name.c_str(),
                                        kWindowProbe);
    // Done after the probe and before AddWarnings: a prefix whose value bytes run past Length is
    // then reported as not being an integer, together with the status the patcher gave.
    if (N.Integer && !N.Value) {
      N.Encoding += " (cut off by the end of the table)";
      N.Integer = false;
    }
  } else {
    N.ProbeStatus = status::kNotFound;
  }
  AddWarnings(N);
  return N;
}

std::optional<uint64_t> ReadNameValue(std::span<const uint8_t> Table, uint32_t Length, const std::string &Name) {
  std::optional<uint64_t> Hit = FindFrom(Table, Length, 0, Name.c_str());
  // The search can return an offset equal to Length when the table ends right behind the name, and
  // reading the opcode there would go past the table.
  if (!Hit || *Hit >= Length) return std::nullopt;
  EncodingInfo Info = DescribeEncoding(Table[*Hit]);
  if (Info.Bits == 0) return std::nullopt;
  return DecodeValue(Table, Length, *Hit, Info.Bits);
}

std::string WindowValueOutcome(const NameInspection &N) {
  if (N.ProbeStatus != status::kSuccess) return "refused (" + StatusName(N.ProbeStatus) + ")";
  // Success alone does not mean the value fitted: a WordPrefix keeps 0xFFFF of 0xFFFFFFFF and is
  // "cut", while 32 and 64 bits hold it whole.
  return N.ValueBits >= 32 ? "written" : "cut";
}

}  // namespace dxesim
