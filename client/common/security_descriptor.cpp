#include "security_descriptor.hpp"

#include <aclapi.h>
#include <sddl.h>

#include "win_error.hpp"
#include "win_text.hpp"

namespace kv {

SddlDescriptor descriptor_from_sddl(const wchar_t* sddl) {
    SddlDescriptor built;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr)) {
        built.error = GetLastError();
        return built;
    }
    built.descriptor.reset(descriptor);
    return built;
}

Result<std::string> sddl_of(PSECURITY_DESCRIPTOR descriptor, SECURITY_INFORMATION parts) {
    wchar_t* text = nullptr;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, parts, &text, nullptr)) {
        return fail(last_error_text());
    }
    const UniqueLocalMemory owned(text);
    return narrow(text);
}

Result<std::string> object_sddl(HANDLE object, SECURITY_INFORMATION parts) {
    DWORD needed = 0;
    GetKernelObjectSecurity(object, parts, nullptr, 0, &needed);
    if (needed == 0) return fail(last_error_text());
    std::string buffer(needed, '\0');
    if (!GetKernelObjectSecurity(object, parts, buffer.data(), needed, &needed)) return fail(last_error_text());
    return sddl_of(buffer.data(), parts);
}

Status apply_descriptor(HANDLE object, SECURITY_INFORMATION parts, PSECURITY_DESCRIPTOR descriptor) {
    if (!SetKernelObjectSecurity(object, parts, descriptor)) return fail(last_error_text());
    return ok();
}

Status apply_dacl(HANDLE object, PSECURITY_DESCRIPTOR descriptor) {
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) || !present) {
        return fail("descriptor has no DACL: " + last_error_text());
    }
    const DWORD applied = SetSecurityInfo(object, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl, nullptr);
    if (applied != ERROR_SUCCESS) return fail("SetSecurityInfo failed: " + system_error_text(applied));
    return ok();
}

}  // namespace kv
