/*
 * Copies a resource's bytes into the file at path; a missing resource raises EResNotFound, and a
 * failed create, write or close raises EFCreateError.
 */
#include "app/template_file.h"

#include "engine/platform/os_file.h"

namespace kestrel::app {

namespace platform = engine::platform;

void SaveTemplateToFile(const ResourceRegistry& resources, std::string_view resType,
                        std::string_view resName, const std::string& path) {
  auto data = resources.Find(resType, resName);
  if (!data) throw EResNotFound("Resource " + std::string(resName) + " not found");

  auto fail = [&](int error) {
    throw EFCreateError("Cannot create file \"" + path + "\". " + platform::ErrorText(error));
  };
  platform::OsFile file;
  int error = 0;
  if (!file.Create(path, false, error)) fail(error);
  int64_t size = static_cast<int64_t>(data->size());
  // An empty resource skips the write and leaves an empty file.
  if (size > 0 && file.WriteAt(data->data(), size, 0, error) != size) {
    // A short write that set no error code is still reported, as a write fault.
    fail(error != 0 ? error : platform::kErrWriteFault);
  }
  if (!file.Close(error)) fail(error);
}

}  // namespace kestrel::app
