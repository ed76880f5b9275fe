#include "physics/collision.h"
namespace quolantor {
double CoulombFactor(double) { return 1; }
double StickingFactor(double, double, double, double) { return 1; }
KernelTerms KernelCore(double, double, double, double, double, double, double, double) { return {}; }
double AttachmentCoef(double, double, double, double, double, double) { return 1e-8; }
double CoagulationCoef(double, double, double, double, double, double, double, double, double, double) { return 1e-8; }
}
