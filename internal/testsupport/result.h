// The check behind "value or exact error" case tables: a case names either
// the value a call must give or the exact message of the error it must
// fail with, and one call checks the result against it.
//   struct Case { std::string name, input; Want<std::string> want; };
//   {"bare domain", "example.com", "example.com"},
//   {"empty", "", WantErr("no domain in \"\"")},
//   ... SCOPED_TRACE(c.name); ExpectResult(Tidy(c.input), c.want);
// Thread safety: stateless; call from the test's thread (GoogleTest asserts).
#pragma once

#include <concepts>
#include <type_traits>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "internal/base/error.h"

namespace brisel::testsupport {

// The exact message of the error a case must fail with.
struct WantErr {
  explicit WantErr(std::string text) : Text(std::move(text)) {}
  std::string Text;
};

// What a case wants: a value of type T, or an error (WantErr).
template <class T>
struct Want {
  template <class U>
    requires std::constructible_from<T, U&&> && (!std::same_as<std::remove_cvref_t<U>, WantErr>)
  Want(U&& value) : Value(std::in_place, std::forward<U>(value)) {}  // NOLINT: implicit by design
  Want(WantErr err) : ErrorText(std::move(err.Text)) {}                 // NOLINT

  std::optional<T> Value;
  std::optional<std::string> ErrorText;
};

// For Status: success (the default) or an error.
template <>
struct Want<void> {
  Want() = default;
  Want(WantErr err) : ErrorText(std::move(err.Text)) {}  // NOLINT
  std::optional<std::string> ErrorText;
};

// Checks got against want: the value compared with ==, or the error's whole
// message compared exactly. True when got holds a value as wanted, so the
// caller may go on to check more of it.
template <class T>
bool ExpectResult(const Result<T>& got, const Want<T>& want,
                  std::source_location at = std::source_location::current()) {
  ::testing::ScopedTrace trace(at.file_name(), static_cast<int>(at.line()), "checked here");
  if (want.ErrorText) {
    if constexpr (std::is_void_v<T>) {
      EXPECT_FALSE(got.has_value()) << "succeeded; want the error: " << *want.ErrorText;
    } else {
      EXPECT_FALSE(got.has_value()) << "got " << ::testing::PrintToString(*got)
                                    << "; want the error: " << *want.ErrorText;
    }
    if (!got.has_value()) {
      EXPECT_EQ(got.error().Message(), *want.ErrorText);
    }
    return false;
  }
  EXPECT_TRUE(got.has_value()) << "failed: " << got.error().Message();
  if (!got.has_value()) return false;
  if constexpr (!std::is_void_v<T>) {
    EXPECT_EQ(*got, *want.Value);
  }
  return true;
}

// The same for tables that keep the wanted error as text beside other
// wanted fields: an empty want_error means success. True when got holds a
// value as wanted.
template <class T>
bool ExpectOkOrError(const Result<T>& got, std::string_view want_error,
                     std::source_location at = std::source_location::current()) {
  ::testing::ScopedTrace trace(at.file_name(), static_cast<int>(at.line()), "checked here");
  if (!want_error.empty()) {
    EXPECT_FALSE(got.has_value()) << "succeeded; want the error: " << want_error;
    if (!got.has_value()) {
      EXPECT_EQ(got.error().Message(), want_error);
    }
    return false;
  }
  EXPECT_TRUE(got.has_value()) << "failed: " << got.error().Message();
  return got.has_value();
}

}  // namespace brisel::testsupport
