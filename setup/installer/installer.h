#pragma once
// The package installer: installs the Debian packages of the chosen parts from data2.cab, with
// the system's package tools (whose configure scripts register the components and enable the
// services), or, in a private root (KELM_ROOT), unpacked under the root with Debian's own unpacker
// and configured there by the packages' own scripts.
#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/result.h"
#include "setup/installer/part_args.h"

namespace kelm::setup {

// What was installed, one line per part, then on the machine what became of each service, and
// last, when the agent has no account yet, the step that makes the first; the reason when it
// failed. A failure before the files are placed leaves the earlier installation as it was.
plat::Result<std::vector<std::string>> InstallParts(const std::vector<const PartPackage*>& parts,
                                                    const std::filesystem::path& payload);

}  // namespace kelm::setup
