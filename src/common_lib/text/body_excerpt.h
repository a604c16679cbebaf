/// @file
/// The one rule for quoting a peer's answer in a log record or an exception
/// text.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace quillon {

/// How much of a peer's answer body a log record or an exception text quotes.
inline constexpr std::size_t BODY_EXCERPT_BYTES = 256;

/// What a log record or an exception text shows of a peer's answer body: the
/// one rule for every such quote, so that a huge answer cannot flood the log
/// and a secret echoed back by a peer never reaches it. Every occurrence of a
/// (non-empty) secret is replaced by "***"; printable ASCII stays, a backslash
/// and every other byte are escaped (`\\`, `\n`, `\r`, `\t`, `\xNN`); at most
/// BODY_EXCERPT_BYTES characters of that are kept, followed by
/// "...(<size> bytes)" when the body was cut.
std::string body_excerpt(std::string_view body, std::span<const std::string> secrets = {});

}  // namespace quillon
