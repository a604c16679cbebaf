/// @file
/// The place of a call in the source: file, function, line and column. Log
/// records and the client's own exceptions carry one, taken where the caller
/// stands by a parameter defaulted to SourceLocation::current().
///
/// It is the library's own type, not std::source_location, because the place
/// crosses the library's binary interface and a consumer may be built by
/// another compiler than the library: g++ and clang 16 and later take it from
/// std::source_location::current() (so the texts are the ones the standard
/// library gives); clang 14, whose std::source_location is missing with
/// libstdc++, from the compiler's __builtin_FILE, __builtin_FUNCTION,
/// __builtin_LINE and __builtin_COLUMN. The layout is the same either way.
///
/// The compilers and standard libraries that cannot use the library are
/// refused here, with the reason:
///   clang 15: it compiles std::source_location, but every call gets the
///             place of the declaration and an empty function name;
///   clang before 14: no usable C++20;
///   another standard library than the library's own (libc++ against a
///             library built with libstdc++): std::string and the other
///             standard types of the interface differ.
#pragma once

#include <cstdint>
#include <version>

#include "qx_build_settings.h"

#if defined(__clang__) && !defined(__apple_build_version__)
#if __clang_major__ == 15
#error \
    "Quillon: clang 15 is not supported: its std::source_location gives every call the place of the declaration and an empty function name. Use clang 14, clang 16 or later, or g++ 12 or later."
#elif __clang_major__ < 14
#error \
    "Quillon: clang before 14 is not supported. Use clang 14, clang 16 or later, or g++ 12 or later."
#endif
#endif

#if QUILLON_BUILT_WITH_LIBSTDCXX && !defined(__GLIBCXX__)
#error \
    "Quillon: the library was built with GNU libstdc++, and this compiler uses another C++ standard library (libc++?): the standard types of its interface would not match. Compile with libstdc++ (without -stdlib=libc++)."
#endif

#if defined(__cpp_lib_source_location)
#include <source_location>
/// 1 when SourceLocation takes the place from std::source_location, 0 when
/// from the compiler's builtins (clang 14 with libstdc++).
#define QUILLON_SOURCE_LOCATION_STD 1
#else
/// 1 when SourceLocation takes the place from std::source_location, 0 when
/// from the compiler's builtins (clang 14 with libstdc++).
#define QUILLON_SOURCE_LOCATION_STD 0
#endif

namespace quillon {

/// The place of a call: file, function, line and column, taken where the caller
/// stands by a parameter defaulted to SourceLocation::current(). A value type of
/// pointers to the compiler's static texts: copies may be kept and read from any
/// thread for the life of the program.
class SourceLocation {
 public:
  /// No place: empty file and function names, line and column 0.
  constexpr SourceLocation() noexcept = default;

#if QUILLON_SOURCE_LOCATION_STD
  /// The place of the caller of current(), or of the call whose parameter is
  /// defaulted to current(). Not consteval: g++ 12 then gives the place of
  /// this declaration instead of the caller's.
  static constexpr SourceLocation current(
      std::source_location where = std::source_location::current()) noexcept {
    return SourceLocation(where);
  }
  /// A place a std::source_location names.
  constexpr SourceLocation(const std::source_location& where) noexcept  // NOLINT: converts
      : file_(where.file_name()),
        function_(where.function_name()),
        line_(where.line()),
        column_(where.column()) {}
#else
  /// The place of the caller of current(), or of the call whose parameter is
  /// defaulted to current() (from the compiler's __builtin_FILE, __builtin_FUNCTION,
  /// __builtin_LINE and __builtin_COLUMN).
  static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                          const char* function = __builtin_FUNCTION(),
                                          std::uint_least32_t line = __builtin_LINE(),
#if defined(__has_builtin) && __has_builtin(__builtin_COLUMN)
                                          std::uint_least32_t column = __builtin_COLUMN()
#else
                                          std::uint_least32_t column = 0
#endif
                                              ) noexcept {
    return SourceLocation(file, function, line, column);
  }
#endif

  /// The file's name, as the compiler gives it.
  constexpr const char* file_name() const noexcept {
    return file_;
  }
  /// The function's name, as the compiler spells it (see logging::function_name
  /// for the bare name).
  constexpr const char* function_name() const noexcept {
    return function_;
  }
  /// The line, from 1; 0 for no place.
  constexpr std::uint_least32_t line() const noexcept {
    return line_;
  }
  /// The column, from 1; 0 when the compiler does not give it.
  constexpr std::uint_least32_t column() const noexcept {
    return column_;
  }

 private:
  constexpr SourceLocation(const char* file, const char* function, std::uint_least32_t line,
                           std::uint_least32_t column) noexcept
      : file_(file), function_(function), line_(line), column_(column) {}

  const char* file_ = "";
  const char* function_ = "";
  std::uint_least32_t line_ = 0;
  std::uint_least32_t column_ = 0;
};

}  // namespace quillon
