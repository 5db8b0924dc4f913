#pragma once
// The running program's own file and folder.
#include <filesystem>

#include "result.hpp"

namespace kv {

// The full path of the running executable; fails with the system error text.
Result<std::filesystem::path> current_executable();

// install_dir: the canonical folder of the running executable (\\?\ form), where the service,
// the watchdog and the client lie together.
Result<std::filesystem::path> install_dir();

}  // namespace kv
