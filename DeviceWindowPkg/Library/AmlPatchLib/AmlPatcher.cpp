// AML named-integer patcher: finds the first Name declaration of a four
// character name in a block of AML bytes and rewrites its integer value in
// the encoding the table already uses. A byte scan, not an AML parser.
#include "Library/AmlPatchLib.h"

#include "Library/BaseLib.h"
#include "uefi/IndustryStandard/AcpiAml.h"

namespace {

constexpr UINT64 kOnes = 0x0101010101010101ULL;
constexpr UINT64 kHighs = 0x8080808080808080ULL;
constexpr UINTN kWordSize = 8;
// A block of eight candidate positions needs its own eight bytes plus the
// three bytes behind the last of them.
constexpr UINTN kBlockSpan = kWordSize + AML_NAME_SEG_SIZE - 1;

struct NameKey {
  UINT8 Byte[AML_NAME_SEG_SIZE];
};

NameKey BuildKey(const CHAR8 *Name) {
  NameKey Key = {{AML_NAME_CHAR__, AML_NAME_CHAR__, AML_NAME_CHAR__, AML_NAME_CHAR__}};
  for (UINTN Index = 0; Index < AML_NAME_SEG_SIZE && Name[Index] != '\0'; Index++) {
    Key.Byte[Index] = (UINT8)Name[Index];
  }
  return Key;
}

// Unaligned little-endian load of eight bytes.
inline UINT64 Load64(const UINT8 *Bytes) { return ReadUnaligned64((const UINT64 *)Bytes); }

// High bit of byte i set when byte i of Word equals the byte that Pattern
// repeats. Bits above a true match may be set spuriously (borrow), never
// below it, and no true match is ever missed.
inline UINT64 MatchMask(UINT64 Word, UINT64 Pattern) {
  UINT64 Diff = Word ^ Pattern;
  return (Diff - kOnes) & ~Diff & kHighs;
}

inline bool KeyAt(const UINT8 *Bytes, const NameKey &Key) {
  return Bytes[0] == Key.Byte[0] && Bytes[1] == Key.Byte[1] && Bytes[2] == Key.Byte[2] &&
         Bytes[3] == Key.Byte[3];
}

// Offset of the first position at or after From whose four bytes equal the
// key, with all four bytes inside Size; Size when there is none. Eight
// positions are screened at once on all four key bytes, and every flagged
// position is confirmed byte by byte, so the result is exactly that of a
// one-position-at-a-time scan.
UINTN FindKey(const UINT8 *Region, UINTN From, UINTN Size, const NameKey &Key) {
  const UINT64 P0 = Key.Byte[0] * kOnes;
  const UINT64 P1 = Key.Byte[1] * kOnes;
  const UINT64 P2 = Key.Byte[2] * kOnes;
  const UINT64 P3 = Key.Byte[3] * kOnes;
  UINTN Offset = From;
  if (Size >= kBlockSpan) {
    for (; Offset <= Size - kBlockSpan; Offset += kWordSize) {
      const UINT8 *Block = Region + Offset;
      UINT64 Mask = MatchMask(Load64(Block), P0) & MatchMask(Load64(Block + 1), P1) &
                    MatchMask(Load64(Block + 2), P2) & MatchMask(Load64(Block + 3), P3);
      while (Mask != 0) {
        UINTN Lane = (UINTN)__builtin_ctzll(Mask) / 8;
        if (KeyAt(Block + Lane, Key)) {
          return Offset + Lane;
        }
        Mask &= Mask - 1;
      }
    }
  }
  for (; Offset + AML_NAME_SEG_SIZE <= Size; Offset++) {
    if (KeyAt(Region + Offset, Key)) {
      return Offset;
    }
  }
  return Size;
}

// A hit counts when a NameOp stands right before the name string, which
// may begin with one root or parent prefix character. Reads up to two bytes
// in front of the hit, which may lie before the region.
bool IsNameDeclaration(const UINT8 *Hit) {
  const UINT8 *NameString = Hit;
  if (Hit[-1] == AML_ROOT_CHAR || Hit[-1] == AML_PARENT_PREFIX_CHAR) {
    NameString = Hit - 1;
  }
  return NameString[-1] == AML_NAME_OP;
}

// Bytes of the value behind the data object's first byte; false for an
// object that is not a patchable integer.
bool IntegerValueWidth(UINT8 Encoding, UINTN *Width) {
  switch (Encoding) {
    case AML_ZERO_OP:
    case AML_ONE_OP:
      *Width = 0;
      return true;
    case AML_BYTE_PREFIX:
      *Width = 1;
      return true;
    case AML_WORD_PREFIX:
      *Width = 2;
      return true;
    case AML_DWORD_PREFIX:
      *Width = 4;
      return true;
    case AML_QWORD_PREFIX:
      *Width = 8;
      return true;
    default:
      return false;
  }
}

void WriteLittleEndian(UINT8 *Bytes, UINTN Width, UINT64 Value) {
  for (UINTN Index = 0; Index < Width; Index++) {
    Bytes[Index] = (UINT8)(Value >> (8 * Index));
  }
}

}  // namespace

extern "C" EFI_STATUS FindAmlNameObject(const UINT8 *Region, UINTN RegionSize, const CHAR8 *Name,
                                        UINT8 **DataObject) {
  const NameKey Key = BuildKey(Name);
  UINTN From = 0;
  for (;;) {
    UINTN Hit = FindKey(Region, From, RegionSize, Key);
    if (Hit == RegionSize) {
      return EFI_NOT_FOUND;
    }
    if (IsNameDeclaration(Region + Hit)) {
      *DataObject = (UINT8 *)(Region + Hit + AML_NAME_SEG_SIZE);
      return EFI_SUCCESS;
    }
    From = Hit + AML_NAME_SEG_SIZE;
  }
}

extern "C" EFI_STATUS PatchAmlNameInteger(UINT8 *Region, UINTN RegionSize, const CHAR8 *Name, UINT64 Value) {
  UINT8 *DataObject = NULL;
  EFI_STATUS Status = FindAmlNameObject(Region, RegionSize, Name, &DataObject);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // A declaration cut off by the end of the region has no usable data
  // object: neither its first byte nor its value bytes are touched.
  UINTN Available = RegionSize - (UINTN)(DataObject - Region);
  if (Available == 0) {
    return EFI_INVALID_PARAMETER;
  }
  UINT8 Encoding = DataObject[0];
  UINTN Width = 0;
  if (!IntegerValueWidth(Encoding, &Width) || Width >= Available) {
    return EFI_INVALID_PARAMETER;
  }
  if (Width == 0) {
    if (Value > 1) {
      return EFI_INVALID_PARAMETER;
    }
    DataObject[0] = Value == 0 ? AML_ZERO_OP : AML_ONE_OP;
    return EFI_SUCCESS;
  }
  WriteLittleEndian(DataObject + 1, Width, Value);
  return EFI_SUCCESS;
}
