#include "physics/time_profile.h"

namespace quolantor {

double TimeProfile(double t, double startValue, double middleValue, double endValue, double floor) {
    const double a = startValue;
    const double b = middleValue;
    const double c = endValue;
    const double v = ((c - 2 * b + a) * 2 * t + 4 * b - c - 3 * a) * t + a;
    return v < floor ? floor : v;
}

} // namespace quolantor
