#include "physics/growth.h"
namespace quolantor {
double Vapour1Factor(double, double, double, double, double, double, double, double, double, double, double, double) { return 1; }
double Vapour2Factor(double, double, double, double, double, double, double, double, double, double) { return 1; }
double TabulatedGrowth(const GrowthTable&, double) { return 0; }
double MainGrowthRate(const RunParameters&, const GrowthTable&, double, double, double) { return 0; }
double DriftGrowthRate(const RunParameters&, const GrowthTable&, double, double, double) { return 0; }
}
