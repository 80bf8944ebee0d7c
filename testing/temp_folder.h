#pragma once

// The tests' private temporary folder is base::TemporaryFolder. This name
// stays for the tests that have not moved to it yet.
// FIXME: move the gateway's and the client's tests to base::TemporaryFolder
// and remove this header.

#include "base/temporary_folder.h"

namespace testsupport {

using TempFolder = base::TemporaryFolder;

}  // namespace testsupport
