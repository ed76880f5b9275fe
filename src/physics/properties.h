// The small parameter structs of the physical models: the air, a particle, a vapour molecule,
// the sticking of small partners, the charge enhancement and activation of condensation, and
// the flow past the collectors. Each field carries its unit in its name.
#pragma once

namespace quolantor {

// State of the air.
struct AirState {
    double TemperatureK = 0;
    double PressureMbar = 0;
};

// A cluster, particle or small ion. The charge is in elementary charges; what it stands for
// (the particle's charge number or the product of two charge numbers) is said by each function.
struct ParticleProperties {
    double DiameterNm = 0;  // mass diameter
    double DensityGcm3 = 0; // density of its matter
    double Charge = 0;      // elementary charges, 0 neutral
};

// The smaller, neutral partner of a collision: a vapour molecule, or the cluster that meets a
// background particle. A charge on the other partner attracts it through its polarizability.
struct VapourProperties {
    double DiameterNm = 0;
    double PolarizabilityA3 = 0; // polarizability volume in A^3 (1e-30 m^3), 0 for none
};

// The two condensing vapours of the growth model: vapour 1 condenses on particles of every
// size, vapour 2 only above its activation diameter.
enum VapourIndex : int { FirstVapour = 0, SecondVapour = 1 };
inline constexpr int VapourCount = 2;

// Sticking of small partners: partners much smaller than DiameterNm seldom stick.
struct StickingProperties {
    double DiameterNm = 0; // 0: everything sticks
    double TempShiftK = 0; // added to the air temperature in the sticking factor
};

// Extra growth of charged particles by vapour 1 (Nadykto and Yu 2003): the factor
// 1 + Amplitude exp(-DecayPerNm d).
struct ChargeEnhancement {
    double Amplitude = 0; // 0: no enhancement
    double DecayPerNm = 0;
};

// Activation of vapour 2: it condenses only on particles above DiameterNm, with the factor
// 1 - (DiameterNm / d)^Exponent.
struct VapourActivation {
    double DiameterNm = 0;
    double Exponent = 0;
};

// Air flow past the cylindrical collectors of the drift phase.
struct CollectorFlow {
    double CylinderDiameterMm = 0;
    double CylinderDensityPerM2 = 0; // turns the Sherwood number times a diffusion into a rate
    double WindMs = 0;
};

} // namespace quolantor
