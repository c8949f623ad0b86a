// The everyday commands of the engine as data: eight topics, each with the
// command lines a person types and one line on what each does, and the rule
// that goes with them. The engine prints them for -commands; the
// interface's command-line screen shows the same list.
// Thread safety: immutable data built once; safe for concurrent use.
#pragma once

#include <string>
#include <vector>

namespace brisel::commands {

// One line: the arguments after the program name, and what they do.
struct Command {
  std::string Line;   // "line"
  std::string Means;  // "means"
};

// One topic and its lines in order.
struct Group {
  std::string Title;               // "title"
  std::vector<Command> Commands;   // "commands"
};

// The eight topics in order.
const std::vector<Group>& Everyday();

// The sentence that goes with the table.
inline constexpr char kRule[] =
    "Anything that adds protection asks for nothing. Anything that takes it away asks for the password or the "
    "partner's code, and waits out the unblock delay — as it does in the window.";

}  // namespace brisel::commands
