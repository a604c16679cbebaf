// The Windows text and error unit: UTF-8 and UTF-16 both ways, and an
// NTSTATUS reported as the Win32 error it stands for.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "common_lib/host/win_system.h"

namespace quillon::win_system {
namespace {

TEST(WindowsText, Utf8AndUtf16RoundTripOutsideEveryCodePage) {
  const std::string text = "Passw\xC3\xB6rt \xE4\xB8\xAD \xF0\x9F\x94\x91";  // ö, 中, 🔑
  const std::wstring wide = to_wide(text);
  EXPECT_EQ(wide, std::wstring(L"Passw\u00F6rt \u4E2D \U0001F511"));
  EXPECT_EQ(to_utf8(wide), text);
  EXPECT_EQ(to_utf8(L""), "");
  EXPECT_EQ(to_wide(""), L"");
}

// BCryptGenRandom reports an NTSTATUS; taken as a Win32 code it would name an
// unrelated error or none.
TEST(WindowsErrors, AnNtStatusBecomesTheWin32ErrorItStandsFor) {
  struct Case {
    long status;
    int win32;
  };
  for (const Case& c : {Case{static_cast<long>(0xC000000DL), ERROR_INVALID_PARAMETER},
                        Case{static_cast<long>(0xC0000017L), ERROR_NOT_ENOUGH_MEMORY},
                        Case{static_cast<long>(0xC0000022L), ERROR_ACCESS_DENIED}}) {
    SCOPED_TRACE(c.status);
    const std::system_error error = ntstatus_error(c.status, "BCryptGenRandom");
    EXPECT_EQ(error.code().value(), c.win32);
    EXPECT_EQ(error.code().category(), system_error_category());
    EXPECT_EQ(std::string(error.what()).rfind("BCryptGenRandom: ", 0), 0u) << error.what();
  }
}

}  // namespace
}  // namespace quillon::win_system
