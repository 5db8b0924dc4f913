#pragma once
// Privileges of the program's own token.
#include <string_view>

#include "result.hpp"

namespace kv {

// Enables one privilege in the program's own token; it stays enabled for the process's life.
Status enable_privilege(std::string_view privilege_name);

// As enable_privilege, but a privilege the account does not hold is `false`, not an error.
Result<bool> try_enable_privilege(std::string_view privilege_name);

}  // namespace kv
