// Text files in the system's default character encoding: the ANSI code page
// on Windows, UTF-8 elsewhere. The configuration files are such files (an
// administrator edits client.cfg with whatever editor the system offers);
// inside the program all text is UTF-8. One implementation per platform.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillon::system_text {

// The bytes of a file decoded from the system's encoding into UTF-8; nothing
// when they are not text of that encoding.
std::optional<std::string> to_utf8(std::string_view bytes);

// UTF-8 text encoded in the system's encoding; nothing when a character has
// no place in it.
std::optional<std::string> from_utf8(std::string_view text);

}  // namespace quillon::system_text
