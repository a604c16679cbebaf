#include "common_lib/fips/openssl_fips.h"

#include <openssl/bio.h>
#include <openssl/conf.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/provider.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "common_lib/base/program_start_guard.h"
#include "common_lib/host/host_info.h"
#include "platform/platform.h"

namespace quillon::openssl_fips {

namespace {

constexpr const char* kProviderName = "fips";

// Loaded once and never unloaded: FIPS mode lasts as long as the process.
OSSL_PROVIDER* fips_provider = nullptr;

std::optional<std::string> read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The provider takes its integrity values from the section that fipsinstall
// wrote ("fips_sect"); the configuration around it names that section as
// the "fips" provider and activates the base provider beside it, for the
// encoders and decoders the fips provider does not carry. Built in memory so
// that the module folder holds only what fipsinstall made.
std::string provider_config(const std::string& fipsmodule_cnf) {
  return "openssl_conf = quillon_fips_init\n"
         "[quillon_fips_init]\n"
         "providers = quillon_fips_providers\n"
         "[quillon_fips_providers]\n"
         "fips = fips_sect\n"
         "base = quillon_fips_base\n"
         "[quillon_fips_base]\n"
         "activate = 1\n" +
         fipsmodule_cnf + "\n";
}

void apply_config(const std::string& text) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), &BIO_free);
  std::unique_ptr<CONF, decltype(&NCONF_free)> conf(NCONF_new_ex(nullptr, nullptr), &NCONF_free);
  long error_line = 0;
  // The configuration's own result is not trusted (it may succeed without a
  // usable module): loading the provider below decides.
  if (bio && conf && NCONF_load_bio(conf.get(), bio.get(), &error_line) > 0) {
    CONF_modules_load(conf.get(), nullptr, 0);
  }
}

void load_provider() {
  const std::filesystem::path dir = module_dir();
  if (!dir.empty()) {
    OSSL_PROVIDER_set_default_search_path(nullptr, dir.string().c_str());
  }
  if (const auto cnf = read_text(dir / "fipsmodule.cnf")) apply_config(provider_config(*cnf));
  fips_provider = OSSL_PROVIDER_load(nullptr, kProviderName);
}

bool sha256_served_by_fips() {
  EVP_MD* md = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
  if (md == nullptr) return false;
  const char* name = OSSL_PROVIDER_get0_name(EVP_MD_get0_provider(md));
  const bool fips = name != nullptr && std::strcmp(name, kProviderName) == 0;
  EVP_MD_free(md);
  return fips;
}

}  // namespace

void init_without_config() {
  if (OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) != 1) {
    ERR_clear_error();
    throw std::runtime_error("OpenSSL could not be initialised");
  }
}

std::filesystem::path module_dir() {
  if (!is_development_build()) return host::executable_dir();
  if (auto env = host::get_env(MODULE_DIR_ENV); env && !env->empty()) {
    return std::filesystem::path(std::u8string(env->begin(), env->end()));  // UTF-8 text
  }
  const std::filesystem::path built_in = built_in_module_dir();
  return built_in.empty() ? host::executable_dir() : built_in;
}

void fips_mode_set(int onoff) {
  require_program_start();
  if (onoff == 1 && fips_provider == nullptr) load_provider();
  if (onoff == 1 && fips_provider == nullptr) {
    ERR_clear_error();
    return;
  }
  EVP_default_properties_enable_fips(nullptr, onoff == 1 ? 1 : 0);
  ERR_clear_error();
}

int fips_mode() {
  const bool on = fips_provider != nullptr &&
                  EVP_default_properties_is_fips_enabled(nullptr) == 1 && sha256_served_by_fips();
  ERR_clear_error();
  return on ? 1 : 0;
}

std::string provider_version() {
  if (fips_provider == nullptr) return {};
  char* name = nullptr;
  char* version = nullptr;
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_ptr(OSSL_PROV_PARAM_NAME, &name, 0),
                         OSSL_PARAM_construct_utf8_ptr(OSSL_PROV_PARAM_VERSION, &version, 0),
                         OSSL_PARAM_construct_end()};
  std::string text;
  if (OSSL_PROVIDER_get_params(fips_provider, params) == 1) {
    if (name != nullptr) text = name;
    if (version != nullptr) text += (text.empty() ? "" : " ") + std::string(version);
  }
  ERR_clear_error();
  return text;
}

}  // namespace quillon::openssl_fips
