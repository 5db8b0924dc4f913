#include "privileges.hpp"

#include <windows.h>

#include <string>

#include "unique_resource.hpp"
#include "win_error.hpp"
#include "win_text.hpp"

namespace kv {

Result<bool> try_enable_privilege(std::string_view privilege_name) {
    const std::string name(privilege_name);
    UniqueHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token.put()) || !token) {
        return fail("OpenProcessToken failed while enabling " + name + ": " + last_error_text());
    }
    LUID luid{};
    if (!LookupPrivilegeValueW(nullptr, widen(name).c_str(), &luid)) {
        return fail("LookupPrivilegeValueW failed for " + name + ": " + last_error_text());
    }
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Luid = luid;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (!AdjustTokenPrivileges(token.get(), FALSE, &privileges, 0, nullptr, nullptr)) {
        return fail("AdjustTokenPrivileges failed for " + name + ": " + last_error_text());
    }
    // The call succeeds even when the privilege is not held; only the last error tells.
    return GetLastError() != ERROR_NOT_ALL_ASSIGNED;
}

Status enable_privilege(std::string_view privilege_name) {
    const auto enabled = try_enable_privilege(privilege_name);
    if (!enabled) return fail(enabled.error());
    if (!*enabled) return fail(std::string(privilege_name) + " is not assigned to this service process");
    return ok();
}

}  // namespace kv
