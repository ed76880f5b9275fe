// Quadratic time profile through the start, middle and end values of the event.
#pragma once

namespace quolantor {

// Value at relative time t (dimensionless: 0 start, 0.5 middle, 1 end; extrapolated outside),
// never below floor. The values and the floor are in the unit of the profiled quantity.
double TimeProfile(double t, double startValue, double middleValue, double endValue, double floor);

} // namespace quolantor
