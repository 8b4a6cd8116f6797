// OpenLibrary: shared libraries loaded at run time rather than linked.
#pragma once

#include <string>

#include "gitea/failure.h"

namespace gitea {

// Loads the shared library `name` as dlopen(name, RTLD_LAZY | RTLD_LOCAL) does
// and returns its handle, which the caller may keep for the life of the
// process. GnuTLS, which libraries can pull in without ever using it, runs a
// costly initialisation when it is loaded unless GNUTLS_NO_IMPLICIT_INIT is
// set; so that variable is set to 1 for the duration of the load unless the
// environment already has it, and the environment is afterwards exactly as
// it was. Fails with the loader's message.
Result<void*> OpenLibrary(const std::string& name);

// The address of `symbol` in the library `handle`, or a failure naming it.
Result<void*> LibrarySymbol(void* handle, const char* symbol);

}  // namespace gitea
