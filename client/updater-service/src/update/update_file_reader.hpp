#pragma once
// The update checks' read-only view of the station's files, over the service's readers.
#include "update_checks.hpp"

namespace kv {

const UpdateFileReader& service_update_files();

}  // namespace kv
