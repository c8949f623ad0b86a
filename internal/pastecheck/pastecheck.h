// Whether a text a browser put on the clipboard reads like a command that a
// scam page wants pasted into Run, a terminal or File Explorer: it must
// start like a command (a shell beginning or a system program's name) and
// show one telling feature (a hidden window, an encoded payload, a download
// from the web, a fake verification note...). The whole text the clipboard
// gave is tested, with RE2's linear-time matching, so padding a command
// past any length hides nothing.
// Thread safety: Command is a pure function; its compiled patterns are
// immutable and shared.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brisel::pastecheck {

// The most UTF-16 code units the clipboard reader takes; a command that
// fills it is padded beyond what can be read.
inline constexpr size_t kMaxUnits = 65536;

inline constexpr std::string_view kPaddedReason = "pads the command so the end of it is out of sight";

// A command that starts a shell in a window no one sees.
inline constexpr std::string_view kHiddenReason = "runs in a hidden window";
// A command that fetches a script from the web and hands it straight to a
// shell: the download is the telling feature, however it is wrapped.
inline constexpr std::string_view kDownloadRunReason = "runs a script it downloads from the web";
// A command that saves a program from the web and then starts it.
inline constexpr std::string_view kDownloadStartReason = "downloads a program and starts it";

// The reason in words when text is a dangerous command; nullopt when not.
std::optional<std::string> Command(std::string_view text);

// The normalised form the tests run on: carets, backticks and zero-width
// characters dropped, a line end (CR or LF) as LF, as it separates
// commands in a terminal, every other Unicode white space one space,
// dashes as "-", typeset quotes as plain ones, full-width, Cyrillic and
// Greek look-alikes as the Latin letters they pass for, the rest
// lower-cased by the simple Unicode mapping; then quoted pieces joined by "+" made one
// ('a' + 'b' reads 'ab'), PowerShell's environment variables written as
// cmd's ($env:temp and ${env:temp} read %temp%), and the command
// processor's variable as the program it names (%comspec% reads cmd).
std::string Normalise(std::string_view text);

}  // namespace brisel::pastecheck
