/// @file
/// Small operations of cloud access: the error code of a failure, and the
/// digest that logs show in place of a proxy URL.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace quillon {

/// The error code of a failure: empty text for no failure, the error_code of
/// a member of the ClientException family, "QUILLON_101" (ER_INTERNAL_ERROR)
/// for any other failure.
std::string error_code_from_exception(const std::exception_ptr& exception);
/// The same for a failure at hand (a null pointer: no failure).
std::string error_code_from_exception(const std::exception* exception);

/// Lower-case hexadecimal SHA-256 (not SHA-1) of the UTF-8 text, 64
/// characters: what the logs show in place of a proxy URL.
std::string get_sha1(std::string_view data);

}  // namespace quillon
