#include "physics/deposition.h"
namespace quolantor {
double IonDeposition(double, double, double, double, double, double) { return 0; }
double ParticleDeposition(double, double, double, double, double, double, double) { return 0; }
}
