#include "physics/mobility.h"
namespace quolantor {
double CollisionIntegral(double) { return 1; }
double ParticleMobility(double, double, double, double, double, double, double, double, double, double) { return 1; }
double AirParticleMobility(double, double, double, double, double) { return 1; }
double DiameterFromMobility(double, double, double, double, double) { return 1; }
double MobilityToDiameter(double, double, double, double) { return 1; }
double DiameterToMobility(double, double, double, double) { return 1; }
}
