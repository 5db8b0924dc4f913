#pragma once
// The names of the private installer folders this service made, kept in its own machine key
// (HKLM SOFTWARE\Kestrivon\ClientUpdater, value "PrivateInstallerFolders"), which only
// LocalSystem and the Administrators can write: the relaunch clears away only these.
#include <string>
#include <vector>

#include "product_names.hpp"
#include "result.hpp"

namespace kv {

inline constexpr wchar_t private_installer_folders_value[] = L"PrivateInstallerFolders";

// Nothing when the value is missing or unreadable.
std::vector<std::string> read_private_installer_records();
Status write_private_installer_records(const std::vector<std::string>& names);

}  // namespace kv
