// The release command (not built yet).
#include "report.h"
#include "runhound.h"

namespace runhound {

void cmdRelease(const gitea::Client&, Args) { die("not implemented yet"); }

}  // namespace runhound
