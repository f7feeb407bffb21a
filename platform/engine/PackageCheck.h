// Whether an engine package file is whole before it is loaded: a package cut
// short or overwritten in place would be mapped into the process as it is,
// and the first touch of a missing page (SIGBUS) or of damaged code
// (SIGILL) would end the process with every page it serves. The build and
// the installation write "<package>.sha256" beside the package (the
// sha256sum format: the digest in hexadecimal, two blanks, the file name).
#pragma once

#include <string>

#include "platform/Status.h"

namespace tulka::engine {

// The checksum file of `package`: "<package>.sha256".
std::string checksumFileOf(const std::string& package);

// Fails, naming the file, when it is no ELF file of this machine, is shorter
// than its headers say (program headers and the segments they load, section
// headers), or its SHA-256 digest is not the one of its checksum file (also
// when that file is missing).
Status checkPackage(const std::string& package);

}  // namespace tulka::engine
