// The window's theme: the word kept in theme.txt ("system", "light" or
// "dark") in the per-user data folder, and the background colour and
// window theme it gives.
// Thread safety: pure functions and whole-file reads and writes.
#pragma once

#include <cstdint>
#include <string>

#include "internal/base/error.h"

namespace brisel::ui {

// The per-user data folder: the local application data folder joined with
// Brisel (created when missing). Error: "locating the local application
// data directory: <cause>".
[[nodiscard]] Result<std::string> UserDataDir();

// The word of the theme file at path: "dark" or "light" when it holds
// exactly that word (white space around ignored), else "system".
std::string ReadTheme(const std::string& path);
// Writes the word to the theme file in the per-user data folder. Errors:
// "there is no %q theme: it is system, light or dark", "locating the local
// application data directory: %w", "keeping the theme: %w".
[[nodiscard]] Status WriteTheme(const std::string& word);

// The window's look for a theme word.
struct Look {
  uint32_t background = 0;  // 0xRRGGBB, always opaque
  std::string windowTheme;  // "dark", "light" or "system"
};
inline constexpr uint32_t kDarkBackground = 0x151612, kLightBackground = 0xF4F1E9;
Look LookOf(const std::string& word, bool appsUseLight);
// Whether Windows apps use the light theme (AppsUseLightTheme of the
// current user; light when unset).
bool AppsUseLightTheme();

}  // namespace brisel::ui
