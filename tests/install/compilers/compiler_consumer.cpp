// A component built by another compiler than the library's: it logs a record
// from its own code, whose place is its own, and catches one of the
// library's exceptions, whose place is the library's. Prints that place on
// standard output; the records go to standard error.
#include <iostream>
#include <memory>

#include "common_lib/cloud/auth_lib.h"
#include "common_lib/cloud/custom_exceptions.h"
#include "common_lib/fips/program_start.h"
#include "common_lib/logging/logger.h"

namespace {

void log_from_the_component(quillon::logging::Logger& log) {
  log.info("Logged by %s.", "the component");  // the record's place
}

}  // namespace

int main(int argc, char** argv) {
  quillon::start_program(argc, argv);
  auto& log = quillon::logging::get_logger("compiler_consumer");
  log.set_level(quillon::logging::Level::Info);
  log.add_sink(std::make_shared<quillon::logging::StderrSink>());
  log_from_the_component(log);
  try {
    quillon::require_protected_cloud_url("http://cloud.invalid/");
  } catch (const quillon::ClientException& failure) {
    const quillon::SourceLocation& at = failure.raised_at();
    std::cout << "raised_at: " << at.file_name() << " " << quillon::logging::function_name(at)
              << " " << at.line() << "\n";
    log.exception("Caught %s.", failure.error_code());
    return 0;
  }
  return 1;
}
