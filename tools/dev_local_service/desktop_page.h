// The desktop page of the local service stand-in: what the desktop window
// shows at "/". Its script calls every operation of the window's page
// bridge, shows what came back, and reports the outcome to the service as a
// request of the service's own contract (a form of protected values that
// carries the internal token), so that tests can see it in the record file.
#pragma once

#include <string_view>

namespace quillon::dev {

// The route the page reports to (POST, form fields: token,
// encrypt_data, can_show_full_disk_prompt, open_full_disk_system_pref,
// mark_dont_show_full_disk; a failed operation reports "no result").
inline constexpr std::string_view DESKTOP_RESULTS_ROUTE = "/desktop/results";

std::string_view desktop_page();

}  // namespace quillon::dev
