#include "protected_thread.hpp"

#include <sddl.h>

#include <memory>
#include <vector>

#include "kiosk_rules.hpp"
#include "security_descriptor.hpp"
#include "win_error.hpp"

namespace kv {
namespace {

Result<std::wstring> build_thread_sddl() {
    UniqueHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) return fail("OpenProcessToken failed: " + last_error_text());
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size == 0) return fail("TokenUser size query failed: " + last_error_text());
    std::vector<std::byte> buffer(size);
    if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) {
        return fail("GetTokenInformation failed: " + last_error_text());
    }
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
        return fail("ConvertSidToStringSidW failed: " + last_error_text());
    }
    const UniqueLocalMemory owned(text);
    return watchdog_thread_sddl(text);
}

struct ThreadDescriptor {
    UniqueLocalMemory descriptor;
    std::string error;
};

const ThreadDescriptor& thread_descriptor() {
    static const ThreadDescriptor* built = [] {
        auto* result = new ThreadDescriptor;  // lives as long as the process: detached threads use it
        const auto sddl = current_thread_sddl();
        if (!sddl) {
            result->error = sddl.error();
        } else if (SddlDescriptor built = descriptor_from_sddl(sddl->c_str()); !built) {
            result->error = "SDDL conversion failed: " + system_error_text(built.error);
        } else {
            result->descriptor = std::move(built.descriptor);
        }
        return result;
    }();
    return *built;
}

DWORD WINAPI thread_entry(void* parameter) {
    const std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(parameter));
    (*body)();
    return 0;
}

}  // namespace

Result<std::wstring> current_thread_sddl() {
    static const Result<std::wstring> sddl = build_thread_sddl();
    return sddl;
}

Result<UniqueHandle> start_protected_thread(std::function<void()> body) {
    const ThreadDescriptor& descriptor = thread_descriptor();
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor.descriptor.get(), FALSE};
    auto owned = std::make_unique<std::function<void()>>(std::move(body));
    UniqueHandle thread(CreateThread(descriptor.descriptor ? &attributes : nullptr, 0, thread_entry, owned.get(), 0, nullptr));
    if (!thread) return fail("CreateThread failed: " + last_error_text());
    owned.release();  // the thread frees it
    return thread;
}

Status protect_current_thread() {
    const ThreadDescriptor& descriptor = thread_descriptor();
    if (!descriptor.descriptor) return fail(descriptor.error);
    return apply_dacl(GetCurrentThread(), descriptor.descriptor.get());
}

}  // namespace kv
