// OpenLibrary: dlopen with GnuTLS kept from initialising itself.
#include "gitea/library.h"

#include <dlfcn.h>
#include <stdlib.h>

#include "gitea/format.h"

namespace gitea {
namespace {

constexpr const char* kGnuTLSNoInit = "GNUTLS_NO_IMPLICIT_INIT";

// The loader's message for the last failed call, or `fallback`.
std::string loaderError(std::string fallback) {
  const char* message = dlerror();
  return message != nullptr ? message : fallback;
}

}  // namespace

Result<void*> OpenLibrary(const std::string& name) {
  // Child processes started later must see the caller's environment, so the
  // variable goes again once the library (and what it depends on) is in.
  const bool setHere = getenv(kGnuTLSNoInit) == nullptr;
  if (setHere) setenv(kGnuTLSNoInit, "1", 1);
  dlerror();
  // Functions are bound on their first call, as for libraries linked at
  // start-up: binding every one up front costs more instructions than a
  // short command runs in all, for functions that are mostly never called.
  void* handle = dlopen(name.c_str(), RTLD_LAZY | RTLD_LOCAL);
  const std::string error = handle == nullptr ? loaderError("unknown error") : "";
  if (setHere) unsetenv(kGnuTLSNoInit);
  if (handle == nullptr) return {nullptr, Failure::New(error)};
  return {handle, {}};
}

Result<void*> LibrarySymbol(void* handle, const char* symbol) {
  dlerror();
  void* address = dlsym(handle, symbol);
  if (address == nullptr) {
    return {nullptr, Failure::New(loaderError(Format("undefined symbol: %s", symbol)))};
  }
  return {address, {}};
}

}  // namespace gitea
