// The interface program's flag table and its parser. Flags take one dash
// (two are accepted); a text flag's value follows after "=" or as the next
// argument; a switch takes a value only after "=". Parsing stops at the
// first argument that is not a flag, so a blocked program's own arguments
// after its path are never read as the interface's.
// Thread safety: pure functions over an immutable table.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brisel::ui {

struct UiOptions {
  std::string config, db, usageDB;
  std::string view = "dashboard";
  bool blockedLaunch = false, background = false, verbose = false;
  std::vector<std::string> rest;  // the arguments after the flags
};

struct UiParse {
  enum Kind { kOk, kHelp, kError } kind = kOk;
  std::string complaint;  // for kError: "flag provided but not defined: -x"
  UiOptions opts;
};

UiParse ParseFlags(const std::vector<std::string>& args);
// "Usage of brisel:" and each flag with its help text and default.
std::string FlagUsage();

}  // namespace brisel::ui
