// Physical constants and units, and the check that ties the models' rounded coefficients to
// them. The models keep their coefficients rounded as they were fitted: the stored results
// depend on them to the last digit, so a coefficient is never recomputed from the exact
// constants; a static_assert beside it says how it derives from them and to what precision.
#pragma once

namespace quolantor {

// Exact SI values of the 2019 redefinition, and CODATA 2018 for the permittivity.
inline constexpr double BoltzmannConstant = 1.380649e-23;                        // J/K
inline constexpr double ElementaryCharge = 1.602176634e-19;                      // C
inline constexpr double AvogadroConstant = 6.02214076e23;                        // 1/mol
inline constexpr double VacuumPermittivity = 8.8541878128e-12;                   // F/m
inline constexpr double MolarGasConstant = BoltzmannConstant * AvogadroConstant; // J/(mol K)
inline constexpr double Pi = 3.141592653589793;

// Units and standard conditions.
inline constexpr double ZeroCelsiusK = 273.15;          // K
inline constexpr double StandardPressureMbar = 1013.25; // mbar
inline constexpr double SecondsPerMinute = 60.0;        // s/min
inline constexpr double SecondsPerHour = 3600.0;        // s/h

// e^2 / (4 pi eps0 k), nm K: over the temperature, the distance at which the Coulomb energy of
// two elementary charges equals kT. Used by the attachment of ions to particles and to the
// background aerosol.
inline constexpr double CoulombLengthNmK = 16710;

// True when `rounded` is `exact` to within the relative tolerance: for the static_asserts of
// the rounded coefficients.
constexpr bool RoundedFrom(double rounded, double exact, double relTolerance) {
    const double diff = rounded > exact ? rounded - exact : exact - rounded;
    const double size = exact > 0 ? exact : -exact;
    return diff <= relTolerance * size;
}

static_assert(RoundedFrom(CoulombLengthNmK,
                          ElementaryCharge* ElementaryCharge /
                              (4 * Pi * VacuumPermittivity * BoltzmannConstant) * 1e9,
                          1e-5));

} // namespace quolantor
