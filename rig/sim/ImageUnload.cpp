// An image whose entry returns an error is unloaded, as the core unloads it:
// its pages are freed. Whatever the image left pointing into itself (an
// installed interface, an open event's notify function or context, a
// configuration table) then points into freed memory: each is recorded as a
// fault of the image.
#include "GuidUtil.h"
#include "Platform.h"

namespace sim {

namespace {

bool Inside(const LoadedImage &Image, uint64_t Address) {
  return Address >= Image.Base && Address - Image.Base < Image.Size;
}

std::string Offset(const LoadedImage &Image, uint64_t Address) {
  char Text[32];
  std::snprintf(Text, sizeof Text, "+0x%llx", static_cast<unsigned long long>(Address - Image.Base));
  return Text;
}

}  // namespace

const LoadedImage *Platform::ImageAt(uint64_t Address) const {
  for (const LoadedImage &Image : Images) {
    if (Inside(Image, Address)) return &Image;
  }
  return nullptr;
}

void Platform::UnloadImage(LoadedImage &Image) {
  const std::string Where = "the unloaded image";
  for (const InstalledInterface &I : ProtocolService.Installed()) {
    if (!Inside(Image, I.Interface)) continue;
    Calls.AddFault("UnloadImage", "protocol " + GuidText(I.Protocol) + " stays installed with its interface at " +
                                      Offset(Image, I.Interface) + " in " + Where);
  }
  for (const EventState &E : EventService.All()) {
    if (E.Closed) continue;
    if (Inside(Image, E.NotifyFunction) || Inside(Image, E.NotifyContext)) {
      Calls.AddFault("UnloadImage", "an open event notifies " + Offset(Image, E.NotifyFunction) + " in " + Where);
    }
  }
  for (UINTN Index = 0; Index < System->NumberOfTableEntries; Index++) {
    const EFI_CONFIGURATION_TABLE &Entry = System->ConfigurationTable[Index];
    if (!Inside(Image, Arena::AddressOf(Entry.VendorTable))) continue;
    Calls.AddFault("UnloadImage", "configuration table " + GuidText(Entry.VendorGuid) + " lies in " + Where);
  }
  Image.Unloaded = true;
  Runner->Unload(Image);
}

}  // namespace sim
