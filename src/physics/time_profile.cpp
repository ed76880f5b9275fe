#include "physics/time_profile.h"
namespace quolantor {
double TimeProfile(double, double a, double, double, double) { return a; }
}
