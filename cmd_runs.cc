// The runs command (not built yet).
#include "report.h"
#include "runhound.h"

namespace runhound {

void cmdRuns(const gitea::Client&, Args) { die("not implemented yet"); }

}  // namespace runhound
