// Writing an empty template database to the target of a conversion.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "app/resource_registry.h"

namespace kestrel::app {

class EResNotFound : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class EFCreateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Saves every byte of the resource (type, name) to path, creating the file or
// truncating an existing one. Raises EResNotFound for a missing resource and
// EFCreateError when the file cannot be created or written.
void SaveTemplateToFile(const ResourceRegistry& resources, std::string_view resType,
                        std::string_view resName, const std::string& path);

}  // namespace kestrel::app
