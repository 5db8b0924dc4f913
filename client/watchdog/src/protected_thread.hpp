#pragma once
// Threads the signed-in account cannot suspend, end, redirect or re-permission. A thread made
// without a descriptor gets the token's default DACL, which gives the account full access.
#include <windows.h>

#include <functional>
#include <string>

#include "result.hpp"
#include "unique_resource.hpp"

namespace kv {

// The descriptor of watchdog_thread_sddl for the account of the process's token, built once.
// Empty, with the reason, when it cannot be built.
Result<std::wstring> current_thread_sddl();

// Starts `body` on a new thread with that descriptor (default security when it cannot be
// built). The handle has full access for this process.
Result<UniqueHandle> start_protected_thread(std::function<void()> body);

// Gives the calling thread the same descriptor (the main thread, made by whoever started us).
Status protect_current_thread();

}  // namespace kv
