// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// --state-dir: keeps the plug-in's stored position under a directory of the
// user's choosing, through the relocation stand-in (libkyrelocations.so.0),
// which answers the plug-in's directory lookups from KYRELOC_ variables.

#include <string>

namespace trhost {

// Must run before the plug-in is loaded: the plug-in looks its directories
// up once per process. Creates the directory when it is missing, sets
// KYRELOC_sharedstatedir, loads the stand-in (from the loader's path, else
// beside trhost) and checks that it answers with the directory. "" on
// success with the stored position's path in positionFile; else the reason.
std::string keepStateUnder(const std::string& directory, std::string& positionFile);

// True when the environment already relocates the shared state directory.
bool stateRelocatedByEnvironment();

}  // namespace trhost
