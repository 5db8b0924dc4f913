#pragma once
// Security descriptors as values: built from SDDL, read back as SDDL, applied to an object
// through a handle. Every SDDL string of both programs becomes a descriptor here.
#include <windows.h>

#include <string>

#include "result.hpp"
#include "unique_resource.hpp"

namespace kv {

// A descriptor built from SDDL, or the Win32 code of the failed conversion: the callers word
// that failure as their own messages require.
struct SddlDescriptor {
    UniqueLocalMemory descriptor;
    DWORD error = ERROR_SUCCESS;

    explicit operator bool() const { return static_cast<bool>(descriptor); }
    PSECURITY_DESCRIPTOR get() const { return descriptor.get(); }
};

SddlDescriptor descriptor_from_sddl(const wchar_t* sddl);

// `parts` of a descriptor as SDDL text; fails with the system error text.
Result<std::string> sddl_of(PSECURITY_DESCRIPTOR descriptor, SECURITY_INFORMATION parts);

// `parts` of an object's descriptor, read through a handle with READ_CONTROL, as SDDL text.
Result<std::string> object_sddl(HANDLE object, SECURITY_INFORMATION parts);

// Writes `parts` of `descriptor` onto the object (WRITE_DAC, and WRITE_OWNER for the owner).
// SetKernelObjectSecurity, unlike SetSecurityInfo, never walks a folder's children.
Status apply_descriptor(HANDLE object, SECURITY_INFORMATION parts, PSECURITY_DESCRIPTOR descriptor);

// Writes only the DACL of `descriptor` onto a kernel object: "descriptor has no DACL: {}" or
// "SetSecurityInfo failed: {}".
Status apply_dacl(HANDLE object, PSECURITY_DESCRIPTOR descriptor);

}  // namespace kv
