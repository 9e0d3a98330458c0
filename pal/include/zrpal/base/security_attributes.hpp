// The security attributes that creators of kernel objects take.
#pragma once

#include "zrpal/base/types.hpp"

// Only `bInheritHandle` is honoured: it sets the new handle's inherit flag (see handle_table.hpp).
// `nLength` is not checked and a security descriptor is ignored.
struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
};
using PSECURITY_ATTRIBUTES  = SECURITY_ATTRIBUTES*;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

static_assert(sizeof(SECURITY_ATTRIBUTES) == 24, "the Windows x64 layout");
