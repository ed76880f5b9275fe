#include <gtest/gtest.h>

#include "support/reference_values.h"

#include "physics/background_aerosol.h"
#include "physics/collision.h"
#include "physics/mobility.h"

namespace quolantor {
namespace {

using test::P1atm;
using test::T20;

TEST(BackgroundAerosol, EffectiveDiameterSumAndChargeRatio) {
    // (d - 1.5 nm) N and (d + 9) / (d + 23), by hand.
    struct Case {
        double Diameter, Concentration, SinkDiamConc, ChargeRatio;
    };
    const Case cases[] = {
        {20, 1000, 18500, 29.0 / 43.0}, // the floor of the background diameter
        {100, 2000, 197000, 109.0 / 123.0},
        {1000, 0, 0, 1009.0 / 1023.0}, // no particles: no sink, the ratio still defined
    };
    for (const Case& c : cases) {
        const BackgroundAerosolTerms t = BackgroundAerosol(c.Diameter, c.Concentration);
        EXPECT_DOUBLE_EQ(t.SinkDiamConc, c.SinkDiamConc) << c.Diameter;
        EXPECT_DOUBLE_EQ(t.ChargeRatio, c.ChargeRatio) << c.Diameter;
    }
}

TEST(BackgroundAerosol, AttachmentPerNmIsTheContinuumLimitOfTheAttachmentModel) {
    // On a 10 um neutral particle the attachment model tends to 2 pi D_ion d, which the
    // background sink takes per nm of diameter: the two agree to the size-charge factor
    // (1 - 1/668) and the roundings of their constants.
    const double mobility = 1.3; // cm^2/(V s)
    const AirState air{T20, P1atm};
    const double ionDiameter = MobilityToDiameter(mobility, air, 1.0);
    const double d = 10000; // nm
    const double model = AttachmentCoef(ionDiameter, {d, 1.0, 0}, air);
    EXPECT_NEAR(model / (IonAttachmentPerNm(T20, mobility) * d), 1, 3e-3);
}

} // namespace
} // namespace quolantor
