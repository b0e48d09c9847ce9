// The program's own resources (the template databases), looked up by type
// and name without regard to case, as resources always have been. The
// program's registry is filled from the files embedded at build time (see
// app/CMakeLists.txt); tests build registries of their own.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel::app {

class ResourceRegistry {
 public:
  // data must outlive the registry (embedded arrays live for the program).
  void Add(std::string type, std::string name, std::span<const uint8_t> data);
  // The first resource of that type and name, or nothing.
  std::optional<std::span<const uint8_t>> Find(std::string_view type,
                                               std::string_view name) const;

  // The resources built into this program.
  static const ResourceRegistry& Program();

 private:
  struct Item {
    std::string Type;
    std::string Name;
    std::span<const uint8_t> Data;
  };
  std::vector<Item> FItems;
};

// One embedded file, as the build writes it.
struct EmbeddedResource {
  const char* Type;
  const char* Name;
  const uint8_t* Data;
  size_t Size;
};

// The build's table of embedded files (generated source).
std::span<const EmbeddedResource> EmbeddedResources();

}  // namespace kestrel::app
