#pragma once
// Where the system keeps the CA certificates it trusts, as a folder that
// TLS takes them from (each certificate under its subject hash).

#include <string>

namespace scrivlet {

// The folder, or "" where the system keeps them in no folder.
std::string SystemCaDirectory();

}  // namespace scrivlet
