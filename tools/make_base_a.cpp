// Writes the empty Android game database that the program embeds as its
// "BASE_A" template (app/resources/BASE_A.rbpn):  make_base_a OUTPUT
#include <cstdio>
#include <exception>

#include "app/android/android_schema.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
    return 2;
  }
  try {
    kestrel::app::CreateAndroidTemplate(argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_base_a: %s\n", e.what());
    return 1;
  }
  return 0;
}
