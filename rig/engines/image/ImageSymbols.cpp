/*
 * Resolves a name through the image's link map to an address in this particular load.
 */
#include "ImageSymbols.h"

#include "support/LinkMap.h"

namespace image {

support::Result<uint64_t> FindImageSymbol(const sim::LoadedImage &Image, std::string_view Name) {
  using support::Error;
  auto Map = support::ReadLinkMap(Image.SymbolMap);
  if (!Map) return Error{Map.Message()};
  auto It = Map->find(std::string(Name));
  if (It == Map->end()) return Error{"the link map of " + Image.Path + " has no " + std::string(Name)};
  // Map values are offsets from the load base; one equal to Image.Size is already past the last
  // byte.
  if (It->second >= Image.Size) return Error{std::string(Name) + " lies outside the loaded image"};
  return Image.Base + It->second;
}

}  // namespace image
