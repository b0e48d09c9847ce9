/*
 * Keeps resources in the order added and finds them by a linear scan that matches type and name
 * without regard to ASCII case, so the first of duplicates wins. The program's registry is built
 * on the first call from the generated table of embedded files.
 */
#include "app/resource_registry.h"
#include "engine/platform/ascii_case.h"

#include <algorithm>

namespace kestrel::app {
namespace {

bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
  return engine::platform::SameTextIgnoringAsciiCase(a, b);
}

}  // namespace

void ResourceRegistry::Add(std::string type, std::string name, std::span<const uint8_t> data) {
  // Only the span is kept; the bytes are not copied.
  FItems.push_back(Item{std::move(type), std::move(name), data});
}

std::optional<std::span<const uint8_t>> ResourceRegistry::Find(std::string_view type,
                                                               std::string_view name) const {
  for (const Item& item : FItems) {
    if (SameTextIgnoringCase(item.Type, type) && SameTextIgnoringCase(item.Name, name)) {
      return item.Data;
    }
  }
  return std::nullopt;
}

const ResourceRegistry& ResourceRegistry::Program() {
  // A function-local static is initialised once, and C++ makes that thread-safe.
  static const ResourceRegistry registry = [] {
    ResourceRegistry r;
    for (const EmbeddedResource& e : EmbeddedResources()) {
      r.Add(e.Type, e.Name, std::span<const uint8_t>(e.Data, e.Size));
    }
    return r;
  }();
  return registry;
}

}  // namespace kestrel::app
