/// @file
/// The library's start-up, which every component of the client calls before
/// it uses the library.
#pragma once

namespace quillon {

/// Loads the shared library, once per process: computes the paths, creates the
/// data and log folders (a permission failure is ignored, any other fails),
/// draws the internal token and fixes the default log level (which creates or
/// heals client.cfg). Later calls do nothing.
/// Thread-safe: concurrent first calls run the steps once, the others wait for
/// it. A failing step leaves its exception to the caller (std::filesystem::filesystem_error
/// for a folder, ExitRequest for a configuration without sections) and a later
/// call tries again.
void load_library();

}  // namespace quillon
