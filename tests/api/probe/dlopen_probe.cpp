// Loads the library at run time, calls initialise and deinitialise through
// dlsym, unloads it, and loads and unloads it once more: attach and detach
// follow each load and unload.
#include <dlfcn.h>

#include <cstdio>

#include "qelwlanapi.h"

namespace {

bool LoadCallUnload(const char* path, bool call) {
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "dlopen: %s\n", dlerror());
    return false;
  }
  if (call) {
    using Initialize = QELWLAN_STATUS (*)(uint32_t, uint32_t*);
    using Deinitialize = QELWLAN_STATUS (*)();
    auto initialize = reinterpret_cast<Initialize>(dlsym(library, "QelWlanInitialize"));
    auto deinitialize = reinterpret_cast<Deinitialize>(dlsym(library, "QelWlanDeinitialize"));
    if (initialize == nullptr || deinitialize == nullptr) return false;
    if (initialize(1, nullptr) != QELWLANERR_OK || deinitialize() != QELWLANERR_OK) return false;
  }
  return dlclose(library) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  return LoadCallUnload(argv[1], true) && LoadCallUnload(argv[1], false) ? 0 : 1;
}
