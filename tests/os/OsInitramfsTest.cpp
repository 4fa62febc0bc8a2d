// The inspection system's initramfs: the list it is built from, the newc
// archive as GNU cpio reads it, and the archive the build made.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "os/CpioArchive.h"
#include "LoudSkip.h"
#include "os/InitramfsList.h"
#include "RunProgram.h"
#include "support/Files.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// A 64-bit ELF header with one program header of the given type.
Bytes Elf(uint32_t ProgramType) {
  // 64 bytes of ELF header and 56 of one program header, 120 in all, which is the size the cpio
  // listing shows for bin/busybox. Bytes not set below stay zero.
  Bytes B(64 + 56, 0);
  const uint8_t Ident[] = {0x7F, 'E', 'L', 'F', 2, 1, 1};
  std::copy(std::begin(Ident), std::end(Ident), B.begin());
  B[16] = 2;   // ET_EXEC
  // The fields are little-endian, so setting the low byte is enough for these small values: offset
  // 32 holds where the program headers start, 54 the size of one, 56 their number, and 64 the type
  // of the first.
  B[32] = 64;  // program headers right behind
  B[54] = 56;
  B[56] = 1;
  B[64] = static_cast<uint8_t>(ProgramType);
  return B;
}

// "static" and "dynamic" differ in the program header type alone, so the refusal of "dynamic"
// under the static flag can only come from its PT_INTERP entry.
const std::map<std::string, Bytes> kFiles = {
    {"init.sh", Bytes{'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h', '\n'}},
    {"static", Elf(1 /*PT_LOAD*/)},
    {"dynamic", Elf(3 /*PT_INTERP*/)},
};

// Stands in for the disk when the parser needs a file's content. The parser is expected to pass
// the exception's text on behind its own line prefix, as the "missing" case below shows.
Bytes ReadFixture(const std::string &Path) {
  auto It = kFiles.find(Path);
  if (It == kFiles.end()) throw std::invalid_argument(Path + ": cannot be read");
  return It->second;
}

// GNU cpio's verbose listing of an archive.
std::string CpioListing(const Bytes &Archive) {
  const support::ScratchDir Dir("dwdxe-cpio");
  const fs::path File = Dir.Path() / "archive.cpio";
  if (!support::WriteFileBytes(File, Archive)) throw std::runtime_error(File.string() + ": cannot be written");
  // TZ=UTC keeps the zero timestamps at Jan 1 1970; in a zone west of Greenwich they would print
  // as Dec 31 1969. --quiet drops the block count that cpio would print after the listing.
  const dwtest::ProgramRun Cpio = dwtest::RunProgram({"cpio", "-itv", "--quiet", "-F", File.string()},
                                                     std::chrono::seconds(60), {"TZ=UTC"});
  // Error output is joined on, so a complaint from cpio breaks the exact comparison and shows up
  // in the failure.
  return Cpio.Out + Cpio.Err;
}

// /dev/console stands before /dev and the link /bin/sh before its target, so writing the entries
// in list order would put a device ahead of its directory.
const char kList[] = R"(# a small system
dir   /bin 0755
nod   /dev/console 0600 c 5 1
file  /init init.sh 0755
slink /bin/sh busybox 0777
dir   /dev 0755     # after its contents in the list
file  /bin/busybox static 0755 static
)";

TEST(OsInitramfsTest, ArchiveListsAsGnuCpioReadsItWhateverTheListOrder) {
  std::vector<dwos::CpioEntry> Entries = dwos::ParseInitramfsList(kList, "list", ReadFixture);
  const Bytes Archive = dwos::WriteNewcArchive(Entries);
  // The expected order is by path, which puts each directory ahead of what it holds; the kernel
  // does not create missing parents while unpacking. Leading slashes are gone. Sizes follow from
  // the content: 10 bytes for init.sh and 7 for the link text "busybox".
  EXPECT_EQ(CpioListing(Archive),
            "drwxr-xr-x   2 root     root            0 Jan  1  1970 bin\n"
            "-rwxr-xr-x   1 root     root          120 Jan  1  1970 bin/busybox\n"
            "lrwxrwxrwx   1 root     root            7 Jan  1  1970 bin/sh -> busybox\n"
            "drwxr-xr-x   2 root     root            0 Jan  1  1970 dev\n"
            "crw-------   1 root     root       5,   1 Jan  1  1970 dev/console\n"
            "-rwxr-xr-x   1 root     root           10 Jan  1  1970 init\n");
  // The same entries in reverse must give an identical archive, byte for byte, so the order comes
  // from the writer and not from the list.
  std::reverse(Entries.begin(), Entries.end());
  EXPECT_EQ(dwos::WriteNewcArchive(Entries), Archive);
}

// The messages are compared whole. They start with the name given to the parser and a line number
// counted from 1, so an error in the second line reads "list:2:". An exception of another type is
// not caught here and fails the test.
TEST(OsInitramfsTest, MalformedListsAreRefusedWithTheirLine) {
  const std::pair<const char *, const char *> kCases[] = {
      {"dir /bin 0755\nfolder /x 0755\n", "list:2: unknown entry \"folder\""},
      {"dir /bin 755x\n", "list:1: mode \"755x\" is not an octal permission"},
      {"dir bin 0755\n", "list:1: path \"bin\" is not absolute"},
      {"file /init init.sh\n", "list:1: wrong number of fields for \"file\""},
      {"file /init missing 0755\n", "list:1: missing: cannot be read"},
      {"file /init dynamic 0755 static\n", "list:1: dynamic is not a statically linked program"},
      {"file /init init.sh 0755 strict\n", "list:1: unknown file flag \"strict\""},
      {"nod /console 0600 x 5 1\n", "list:1: device type \"x\" is neither c nor b"},
      {"nod /console 0600 c 5 -1\n", "list:1: \"-1\" is not a device number"},
  };
  for (const auto &[Text, Message] : kCases) {
    try {
      dwos::ParseInitramfsList(Text, "list", ReadFixture);
      ADD_FAILURE() << "accepted: " << Text;
    } catch (const std::invalid_argument &Error) {
      EXPECT_EQ(std::string(Error.what()), Message);
    }
  }
}

// These entries are built directly, without the parser, so the writer has to make the checks
// itself. Paths are already without a leading slash. The last case gives a directory a single byte
// of data, which is enough to be refused.
TEST(OsInitramfsTest, ArchivesTheKernelCannotUnpackAreRefused) {
  const std::pair<std::vector<dwos::CpioEntry>, const char *> kCases[] = {
      {{{"bin/sh", S_IFREG | 0755, {}}}, "initramfs path \"bin/sh\": its directory \"bin\" is not listed"},
      {{{"bin", S_IFDIR | 0755, {}}, {"bin", S_IFDIR | 0755, {}}}, "initramfs path \"bin\" is listed twice"},
      {{{"bin/../x", S_IFREG | 0755, {}}}, "initramfs path \"bin/../x\" has an empty, \".\" or \"..\" component"},
      {{{"dev", S_IFDIR | 0755, {1}}}, "initramfs path \"dev\" is a directory or device and cannot hold data"},
  };
  for (const auto &[Entries, Message] : kCases) {
    try {
      dwos::WriteNewcArchive(Entries);
      ADD_FAILURE() << "accepted: " << Message;
    } catch (const std::invalid_argument &Error) {
      EXPECT_EQ(std::string(Error.what()), Message);
    }
  }
}

TEST(OsInitramfsTest, BuiltInitramfsHoldsTheInspectionSystem) {
  if (std::string(DWDXE_INITRAMFS).empty()) DWDXE_SKIP_LOUDLY("this build has no initramfs (busybox missing)");
  // When a path is configured but the file is missing, Archive is empty and the searches below
  // fail, so a lost archive is not passed over as a skip.
  std::ifstream In(DWDXE_INITRAMFS, std::ios::binary);
  const Bytes Archive(std::istreambuf_iterator<char>(In), {});
  const std::string Listing = CpioListing(Archive);
  // A leading space and a trailing line break pin the whole path: " init\n" does not match a line
  // ending in "sbin/init". The last three are looked up by path alone, which leaves their sizes
  // and modes open.
  for (const char *Line : {"crw-------   1 root     root       5,   1 Jan  1  1970 dev/console",
                           "lrwxrwxrwx   1 root     root            7 Jan  1  1970 bin/sh -> busybox", " init\n",
                           " bin/busybox\n", " bin/debug-exit\n"}) {
    EXPECT_NE(Listing.find(Line), std::string::npos) << Line << " in\n" << Listing;
  }
}

}  // namespace
