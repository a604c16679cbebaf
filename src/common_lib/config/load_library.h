// The library's start-up, which every component of the client calls before
// it uses the library.
#pragma once

namespace quillon {

// Loads the shared library, once per process: computes the paths, creates the
// data and log folders (a permission failure is ignored, any other fails),
// draws the internal token and fixes the default log level (which creates or
// heals client.cfg). Later calls do nothing.
void load_library();

}  // namespace quillon
