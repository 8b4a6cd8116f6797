// The wait command (not built yet).
#include "report.h"
#include "runhound.h"

namespace runhound {

void cmdWait(const gitea::Client&, Args) { die("not implemented yet"); }
void cmdWaitQuiet(const gitea::Client&, const config&, Args) { die("not implemented yet"); }

}  // namespace runhound
