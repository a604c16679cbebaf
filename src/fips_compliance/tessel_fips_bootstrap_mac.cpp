// The macOS binding of the bootstrap component. The component ships with the
// client as a dynamic library (build setting QUILLON_TESSEL_FIPS_LIBRARY)
// exporting C functions of the same two calls; it is bound when first used.
// Without the library, or without its functions, FIPS mode is reported off
// and cannot be set, so the switch ends the process.
#include <dlfcn.h>

#include "fips_compliance/tessel_fips_bootstrap.h"

#ifndef QUILLON_TESSEL_FIPS_LIBRARY
#define QUILLON_TESSEL_FIPS_LIBRARY "libTesselFIPSBootstrap.dylib"
#endif

namespace quillon::tessel_fips_bootstrap {

namespace {

using GetMode = int (*)();
using SetMode = int (*)(int);

struct Binding {
  GetMode get = nullptr;
  SetMode set = nullptr;
};

const Binding& binding() {
  static const Binding bound = [] {
    Binding b;
    // Kept open for the life of the process: FIPS mode lives as long.
    void* library = dlopen(QUILLON_TESSEL_FIPS_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return b;
    b.get = reinterpret_cast<GetMode>(dlsym(library, "get_fips_mode"));
    b.set = reinterpret_cast<SetMode>(dlsym(library, "fips_mode_set"));
    return b;
  }();
  return bound;
}

}  // namespace

int get_fips_mode() {
  return binding().get != nullptr ? binding().get() : 0;
}

int fips_mode_set(int mode) {
  return binding().set != nullptr ? binding().set(mode) : 0;
}

}  // namespace quillon::tessel_fips_bootstrap
