#include "physics/background_aerosol.h"

#include "physics/constants.h"

namespace quolantor {

namespace {

// 2 pi (k / e) 1e-7: 2 pi D per nm of diameter in cm^3/s, D = k T Z / e in cm^2/s.
constexpr double AttachmentPerNmCoef = 5.414e-11;
static_assert(RoundedFrom(AttachmentPerNmCoef, 2 * Pi * BoltzmannConstant / ElementaryCharge * 1e-7,
                          1e-4));

} // namespace

BackgroundAerosolTerms BackgroundAerosol(double diameterNm, double concentrationCm3) {
    return {(diameterNm - BackgroundDiameterShiftNm) * concentrationCm3,
            (diameterNm + ChargeRatioNumeratorNm) / (diameterNm + ChargeRatioDenominatorNm)};
}

double IonAttachmentPerNm(double temperatureK, double mobilityZ) {
    return AttachmentPerNmCoef * temperatureK * mobilityZ;
}

} // namespace quolantor
