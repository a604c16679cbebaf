// The macOS binding of the bootstrap component. The component ships with the
// client as a dynamic library exporting C functions of the same two calls;
// it is bound when first used. Without the library, or without its
// functions, FIPS mode is reported off and cannot be set, so the switch ends
// the process.
//
// The library is loaded by its full path, fixed relative to the (real,
// symlinks resolved) folder of the executable: the build setting
// QUILLON_TESSEL_FIPS_LIBRARY is that relative path. A bare file name would
// let the loader look in the current folder and in folders that variables
// name. The loader still honours DYLD_LIBRARY_PATH for a full path, unless
// the program runs under the hardened runtime, as a notarised product does:
// ship it signed so.
#include <dlfcn.h>

#include <exception>
#include <filesystem>
#include <string>

#include "common_lib/base/exit_request.h"
#include "common_lib/fips/tessel_fips_bootstrap.h"
#include "common_lib/host/host_info.h"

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
    std::string path;
    try {
      path = (host::executable_dir() / QUILLON_TESSEL_FIPS_LIBRARY).string();
    } catch (const ExitRequest&) {
      throw;
    } catch (const std::exception&) {
      return b;  // no executable path: nothing is loaded, FIPS mode stays off
    }
    // Kept open for the life of the process: FIPS mode lives as long.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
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
