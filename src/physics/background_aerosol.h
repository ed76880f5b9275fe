// Loss of small ions to the background aerosol: a population of particles much larger than
// the ions, given by their diameter d (nm) and number concentration N (cm^-3), carrying a net
// charge of Q elementary charges per cm^3.
//
// An ion of mobility Z attaches to such a particle nearly as to a sphere in the continuum
// regime, 2 pi D d with D = k T Z / e, and the charges on the particles shift the rate by their
// Coulomb length L / T. The model sums this over the population as
//     sink (1/s) = IonAttachmentPerNm(T, Z) ((d - 1.5) N -/+ (d + 9) / (d + 23) (L / T) Q)
// for positive / negative ions: (d - 1.5) N is the effective diameter sum of the population
// and (d + 9) / (d + 23) the model's factor on its charge term.
#pragma once

namespace quolantor {

// The background aerosol diameter is never taken below this, nm.
inline constexpr double BackgroundDiameterFloorNm = 20;

// The effective diameter of a background particle for ion attachment is d - 1.5 nm.
inline constexpr double BackgroundDiameterShiftNm = 1.5;

// The charge term's factor (d + 9) / (d + 23), d in nm.
inline constexpr double ChargeRatioNumeratorNm = 9.0;
inline constexpr double ChargeRatioDenominatorNm = 23.0;

struct BackgroundAerosolTerms {
    double SinkDiamConc = 0; // nm cm^-3, (d - 1.5) N
    double ChargeRatio = 0;  // (d + 9) / (d + 23)
};

// The two terms of the ion sink for background particles of diameterNm at concentrationCm3.
BackgroundAerosolTerms BackgroundAerosol(double diameterNm, double concentrationCm3);

// The ion sinks (1/s) of both polarities onto the background aerosol of these terms, for
// ions whose attachment coefficients per nm are attachPos and attachNeg, with the Coulomb
// length coulombLenNm and a net charge of netCharge elementary charges per cm^3.
struct BackgroundIonSinks {
    double Pos = 0; // 1/s
    double Neg = 0; // 1/s
};
inline BackgroundIonSinks IonSinksOnBackground(const BackgroundAerosolTerms& terms,
                                               double attachPos, double attachNeg,
                                               double coulombLenNm, double netCharge) {
    const double coulomb = terms.ChargeRatio * coulombLenNm * netCharge;
    return {attachPos * (terms.SinkDiamConc - coulomb), attachNeg * (terms.SinkDiamConc + coulomb)};
}

// Attachment coefficient per nm of particle diameter (cm^3 s^-1 nm^-1) of an ion of
// electrical mobility mobilityZ (cm^2/(V s)) at temperatureK: 2 pi D times 1e-7 cm/nm.
double IonAttachmentPerNm(double temperatureK, double mobilityZ);

} // namespace quolantor
