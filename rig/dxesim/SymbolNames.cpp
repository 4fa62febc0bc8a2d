/*
 * Reduces function symbols to plain qualified names and reads function symbols from ELF files.
 * PlainFunctionName picks the decoder by prefix: "?" for Microsoft names, "_Z" for Itanium names,
 * and otherwise the text is treated as already demangled. A name that cannot be decoded comes back
 * unchanged. ReadElfFunctions stores names as the file spells them, so reducing them is left to
 * the caller.
 */
#include "SymbolNames.h"

#include <cxxabi.h>
#include <elf.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "support/Files.h"

namespace dxesim {

namespace {

// "?Name@Scope@?A0x1234@@Y..." -> "Scope::Name" (anonymous scopes dropped).
std::string FromMicrosoft(const std::string &Symbol) {
  std::vector<std::string> Parts;
  // Starts behind the leading "?". Each part ends at an '@', and an empty part, seen as "@@", ends
  // the qualified name; the type encoding after it is not read.
  size_t At = 1;
  while (At < Symbol.size() && Symbol[At] != '@') {
    const size_t End = Symbol.find('@', At);
    if (End == std::string::npos) return Symbol;
    std::string Part = Symbol.substr(At, End - At);
    // Microsoft names list the innermost part first, so each part goes to the front: "Name", then
    // "Scope", gives "Scope::Name".
    if (Part.rfind("?A0x", 0) != 0) Parts.insert(Parts.begin(), Part);
    At = End + 1;
  }
  std::string Name;
  for (const std::string &Part : Parts) Name += (Name.empty() ? "" : "::") + Part;
  return Name.empty() ? Symbol : Name;
}

// "(anonymous namespace)::Name(int)" or "`anonymous namespace'::Name" -> "Name".
std::string FromDemangled(std::string Name) {
  // Has to run before the cut at '(' below, because "(anonymous namespace)" opens with a
  // parenthesis itself and the name would be cut there.
  for (std::string_view Anonymous : {"(anonymous namespace)::", "`anonymous namespace'::"}) {
    for (size_t At; (At = Name.find(Anonymous)) != std::string::npos;) Name.erase(At, Anonymous.size());
  }
  if (const size_t Open = Name.find('('); Open != std::string::npos) Name.erase(Open);
  return Name;
}

std::string FromItanium(const std::string &Symbol) {
  int Status = 0;
  // The demangler allocates its result with malloc, hence free as the deleter.
  std::unique_ptr<char, decltype(&std::free)> Plain(abi::__cxa_demangle(Symbol.c_str(), nullptr, nullptr, &Status),
                                                    &std::free);
  if (Status != 0 || !Plain) return Symbol;
  return FromDemangled(Plain.get());
}

template <class T>
bool ReadAt(const std::vector<uint8_t> &Bytes, uint64_t Offset, T &Out) {
  // Subtracting after the first test avoids Offset + sizeof(T), which could wrap for a huge offset
  // read from the file.
  if (Offset > Bytes.size() || Bytes.size() - Offset < sizeof(T)) return false;
  std::memcpy(&Out, Bytes.data() + Offset, sizeof(T));
  return true;
}

}  // namespace

std::string PlainFunctionName(const std::string &Symbol) {
  if (Symbol.rfind("?", 0) == 0) return FromMicrosoft(Symbol);
  if (Symbol.rfind("_Z", 0) == 0) return FromItanium(Symbol);
  return FromDemangled(Symbol);
}

std::map<uint64_t, std::string> ReadElfFunctions(const std::string &Path) {
  std::map<uint64_t, std::string> Functions;
  // An unreadable file becomes an empty buffer, fails the header read and yields an empty map, the
  // same as a file that is not ELF.
  const std::vector<uint8_t> Bytes = support::ReadFileBytes(Path).value_or(std::vector<uint8_t>{});
  Elf64_Ehdr Header;
  if (!ReadAt(Bytes, 0, Header) || std::memcmp(Header.e_ident, ELFMAG, SELFMAG) != 0) return Functions;
  for (unsigned I = 0; I < Header.e_shnum; I++) {
    Elf64_Shdr Table, Strings;
    // Dynamic symbol tables have another section type and are skipped. The sh_link field of a
    // symbol table is the index of the section holding its names.
    if (!ReadAt(Bytes, Header.e_shoff + uint64_t{I} * sizeof(Elf64_Shdr), Table) || Table.sh_type != SHT_SYMTAB ||
        !ReadAt(Bytes, Header.e_shoff + uint64_t{Table.sh_link} * sizeof(Elf64_Shdr), Strings)) {
      continue;
    }
    for (uint64_t At = 0; At + sizeof(Elf64_Sym) <= Table.sh_size; At += sizeof(Elf64_Sym)) {
      Elf64_Sym Symbol;
      if (!ReadAt(Bytes, Table.sh_offset + At, Symbol) || ELF64_ST_TYPE(Symbol.st_info) != STT_FUNC) continue;
      if (Symbol.st_name >= Strings.sh_size || Strings.sh_offset + Strings.sh_size > Bytes.size()) continue;
      const char *Name = reinterpret_cast<const char *>(Bytes.data()) + Strings.sh_offset + Symbol.st_name;
      // The length is limited to the rest of the string section in case the terminating zero is
      // missing. When several functions share an address, the last one read replaces the others.
      Functions[Symbol.st_value] = std::string(Name, strnlen(Name, Strings.sh_size - Symbol.st_name));
    }
  }
  return Functions;
}

}  // namespace dxesim
