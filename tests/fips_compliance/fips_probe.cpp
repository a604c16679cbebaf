// A program that starts like the command-line client (set_fips_mode first,
// its exit request turned into the exit status), then reports on standard
// output, after a "----" line, what the rest of the process gets:
//   <name>=<value> lines, a refused operation as "refused: <message>".
// argv[1], when given, is the mode passed to set_fips_mode.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <array>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/program_entry.h"
#include "common_lib/base/exit_request.h"
#include "common_lib/fips/digest.h"
#include "common_lib/fips/fips_compliance.h"
#include "common_lib/fips/fips_random.h"
#include "common_lib/fips/process_random.h"
#include "gcm_sample.h"

namespace {

using quillon::FipsNotSupportedException;

// The value is computed inside the try block, so an operation that throws still yields its own
// line and the reports after it run. The refusal is caught ahead of the general handler to keep
// its separate prefix.
void report(const std::string& name, const std::function<std::string()>& value) {
  std::string text;
  try {
    text = value();
  } catch (const FipsNotSupportedException& e) {
    text = "refused: " + e.message;
  } catch (const std::exception& e) {
    text = std::string("error: ") + e.what();
  }
  std::cout << name << '=' << text << '\n';
}

std::string sha256_provider() {
  // A null library context and null properties mean the process defaults, so the answer names the
  // provider that ordinary code would get after the switch.
  EVP_MD* md = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
  if (md == nullptr) return "none";
  // The name is copied into a string while md is still held, because the returned pointer belongs
  // to the provider.
  std::string name = OSSL_PROVIDER_get0_name(EVP_MD_get0_provider(md));
  EVP_MD_free(md);
  return name;
}

std::string generator_kind(quillon::RandomGenerator& generator) {
  return dynamic_cast<quillon::TesselRandom*>(&generator) != nullptr ? "TesselRandom" : "other";
}

// Seeds twice with 7 and compares 128 bits after each. A seeded generator repeats them and gives
// "yes"; one that ignores seeds would repeat them only with a chance of 2**-128.
std::string same_after_equal_seeds() {
  namespace pr = quillon::process_random;
  pr::seed(7);
  const auto first = pr::getrandbits(128);
  pr::seed(7);
  return first == pr::getrandbits(128) ? "yes" : "no";
}

void report_all() {
  namespace digest = quillon::digest;
  report("sha256_provider", sha256_provider);
  report("sha256", [] { return digest::sha256_hex("abc"); });
  report("sha1", [] { return digest::hex(digest::sha1("abc")); });
  report("md5", [] { return digest::hex(digest::md5("abc")); });
  report("by_name", [] { return digest::hex(digest::by_name("SHA256", "abc")); });
  report("aes_128_gcm", [] { return quillon::testing::gcm_sample_seal(); });
  report("default_random",
         [] { return generator_kind(quillon::process_random::default_generator()); });
  // Addresses are compared, not types: a second TesselRandom object would pass generator_kind but
  // give "no" here.
  report("default_is_process_instance", [] {
    return &quillon::process_random::default_generator() == &quillon::tessel_random() ? "yes"
                                                                                      : "no";
  });
  report("system_random",
         [] { return generator_kind(*quillon::process_random::make_system_random()); });
  // This report reseeds the process-wide generator, so a report that depends on unseeded draws
  // belongs before it.
  report("equal_seeds_repeat", same_after_equal_seeds);
}

}  // namespace

std::string_view quillon::program_name() {
  return "fips_probe";
}

// Started as every program of the client is (program_entry.h).
int quillon::program_main(const std::vector<std::string>& args) {
  try {
    if (args.size() > 1) {
      // The number is passed on without a range check, so that set_fips_mode itself judges values
      // such as 2 or -1.
      quillon::set_fips_mode(std::atoi(args[1].c_str()));
    } else {
      quillon::set_fips_mode();
    }
  } catch (const quillon::ExitRequest& request) {
    // Returning before the "----" line is what tells a reader of the output that the switch ended
    // the program.
    return request.status;
  } catch (const std::invalid_argument& e) {
    // Here the marker is printed first, so the message counts as the probe's own and not as a line
    // of the switch. Status 3 keeps this case apart from the status 1 of a failed switch.
    std::cout << "----\ninvalid_argument: " << e.what() << '\n';
    return 3;
  }
  std::cout << "----\n";
  report_all();
  return 0;
}
