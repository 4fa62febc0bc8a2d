/*
 * Keeps built flash images on disk, found again by the content they were built from.
 * FlashWithFiles derives a key from the input hashes, returns the kept image if its text file and
 * hash agree, and otherwise builds and stores one. Failure to store costs only the reuse, never
 * the result.
 */
#include "DispatchFlash.h"

#include <filesystem>
#include <optional>
#include <sstream>

#include "StateCache.h"
#include "support/Files.h"

namespace dxesim {

namespace {

namespace fs = std::filesystem;

// Files are hashed in the order given, so the same files in another order make another key.
std::string KeyOf(std::span<const uint8_t> Firmware, std::span<const fw::FfsInput> Files) {
  std::string Key = "flash with files 1\nfirmware " + ovmf::ContentHash(Firmware) + "\n";
  for (const fw::FfsInput &F : Files) Key += "file " + ovmf::ContentHash(F.Data) + "\n";
  return Key;
}

// The text must begin with the whole key, not merely have the right file name. An absent, short or
// differing text or image is a miss, and the caller builds anew.
std::optional<BuiltFlash> Kept(const fs::path &Text, const fs::path &Image, const std::string &Key) {
  const std::string Content = support::ReadText(Text);
  if (Content.compare(0, Key.size(), Key) != 0) return std::nullopt;
  std::istringstream Rest(Content.substr(Key.size()));
  std::string Line;
  if (!std::getline(Rest, Line)) return std::nullopt;
  BuiltFlash Out;
  std::optional<std::vector<uint8_t>> Bytes = support::ReadFileBytes(Image);
  // The hash is taken from the bytes just read, so an image cut short or changed on disk is not
  // returned.
  if (!Bytes || Line != "image " + ovmf::ContentHash(*Bytes)) return std::nullopt;
  Out.Image = std::move(*Bytes);
  while (std::getline(Rest, Line)) Out.Volume.push_back(Line);
  std::error_code Error;
  // RemoveUnused judges age by this time, so each hit renews the entry.
  fs::last_write_time(Text, fs::file_time_type::clock::now(), Error);  // in use
  return Out;
}

// The kept images no boot has used for ovmf::kUnusedFor.
void RemoveUnused(const fs::path &Folder) {
  std::error_code Error;
  const auto Before = fs::file_time_type::clock::now() - ovmf::kUnusedFor;
  for (const fs::directory_entry &E : fs::directory_iterator(Folder, Error)) {
    if (E.path().extension() != ".txt" || E.last_write_time(Error) >= Before) continue;
    fs::path Image = E.path();
    // The image goes before its text: the loop finds entries by their .txt, so if it stops between
    // the two, a later pass still sees the entry.
    fs::remove(Image.replace_extension(".fd"), Error);
    fs::remove(E.path(), Error);
  }
}

void Keep(const fs::path &Folder, const fs::path &Text, const fs::path &Image, const std::string &Key,
          const BuiltFlash &Flash) {
  std::error_code Error;
  fs::create_directories(Folder, Error);
  RemoveUnused(Folder);
  std::string Content = Key + "image " + ovmf::ContentHash(Flash.Image) + "\n";
  for (const std::string &Line : Flash.Volume) Content += Line + "\n";
  // The image first: a text file is only ever beside the image it names.
  if (support::WriteFileBytes(Image, Flash.Image)) {
    support::WriteFileBytes(Text, std::span(reinterpret_cast<const uint8_t *>(Content.data()), Content.size()));
  }
}

}  // namespace

BuiltFlash FlashWithFiles(std::span<const uint8_t> Firmware, std::span<const fw::FfsInput> Files,
                          const std::function<BuiltFlash()> &Build) {
  const std::variant<fs::path, std::string> States = ovmf::StateFolder();
  const auto *Root = std::get_if<fs::path>(&States);
  // Without a state folder there is nowhere to look or keep, so every call builds.
  if (Root == nullptr) return Build();
  const std::string Key = KeyOf(Firmware, Files);
  const fs::path Folder = *Root / "dispatch-flash", Name = ovmf::KeyName(Key);
  const fs::path Text = Folder / (Name.string() + ".txt"), Image = Folder / (Name.string() + ".fd");
  if (std::optional<BuiltFlash> Found = Kept(Text, Image, Key)) return std::move(*Found);
  BuiltFlash Built = Build();
  Keep(Folder, Text, Image, Key, Built);
  return Built;
}

}  // namespace dxesim
