#pragma once
// The one comparison behind "is this process our program": the service's check of the client
// it supervises and of the pipe's caller, its search for leftover watchdogs, and the watchdog's
// search for the client and for another instance of itself all compare through here.
#include <optional>
#include <string>
#include <string_view>

namespace kv {

// Exactly `file_name`, ignoring ASCII letter case (a process list's executable name).
bool has_file_name(std::string_view executable_name, std::string_view file_name);

// Drops a leading \\?\ and turns every / into \ (letter case is left to the caller).
std::string normalise_program_path(std::string_view path);

// normalise_program_path, then Unicode lower case: two paths name the same program when their
// keys are equal. Nothing for text that is not valid UTF-16 (a lossy conversion could make two
// different paths alike), so such a path never matches.
std::optional<std::string> program_path_key(std::u16string_view path);

}  // namespace kv
