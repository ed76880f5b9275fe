#include "physics/time_profile.h"

namespace quolantor {

double TimeProfile(double t, double startValue, double middleValue, double endValue, double floor) {
    const double a = startValue;
    const double b = middleValue;
    const double c = endValue;
    // The quadratic through (0, a), (0.5, b), (1, c) in Horner form: its coefficients are the
    // Lagrange weights of the three points, not fitted constants.
    const double v = ((c - 2 * b + a) * 2 * t + 4 * b - c - 3 * a) * t + a;
    return v < floor ? floor : v;
}

} // namespace quolantor
