// The runhound executable.
#include "report.h"
#include "runhound.h"

int main(int argc, char** argv) { runhound::exitWith(runhound::run(argc, argv)); }
