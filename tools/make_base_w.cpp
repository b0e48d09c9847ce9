// Regenerates app/resources/BASE_W.rbp, the embedded Windows template.
#include <cstdio>
#include <exception>

#include "app/windows/windows_template.h"

int main(int argc, char** argv) {
  // Exactly one argument, the output path; wrong usage exits with 2, kept apart from exit code 1
  // for a failure while writing.
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_base_w OUTPUT.rbp\n");
    return 2;
  }
  try {
    kestrel::app::CreateWindowsTemplate(argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_base_w: %s\n", e.what());
    return 1;
  }
  return 0;
}
