// The log command (not built yet).
#include "report.h"
#include "runhound.h"

namespace runhound {

void cmdLog(const gitea::Client&, const config&, Args) { die("not implemented yet"); }

}  // namespace runhound
