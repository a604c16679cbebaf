// TesselFIPSBootstrap: the client's native FIPS bootstrap component on macOS.
// It lies outside this code base; these are the two calls the FIPS switch
// relies on. One implementation is linked per platform library: the macOS
// binding, a stand-in for development machines, or the absent guard of
// platforms that have no such component.
#pragma once

namespace quillon::tessel_fips_bootstrap {

// The current FIPS mode; 0 when FIPS mode is off.
int get_fips_mode();

// Asks for FIPS mode; 1 on success, anything else on failure.
int fips_mode_set(int mode);

}  // namespace quillon::tessel_fips_bootstrap
