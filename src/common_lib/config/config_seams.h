// What the configuration keeps for the test hooks (src/testing), which alone
// call them; not installed.
#pragma once

namespace quillon {

// Forgets the paths of this process, so that the next app_paths() computes
// them again from the host as it is then.
void reset_app_paths_for_testing();

}  // namespace quillon

namespace quillon::config {

// The pause after each read of a configuration file (0.02 s; null restores
// it).
using PauseFunction = void (*)();
void set_read_pause(PauseFunction pause);

}  // namespace quillon::config
