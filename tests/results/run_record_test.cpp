/*
 * Checks the text helpers of the run record: conversion to UTF-8, the description cut out of a
 * value line, and the name of a result file.
 */
#include "results/run_record.h"

#include <gtest/gtest.h>

namespace quolantor {
namespace {

// A byte outside a valid sequence is read as Latin-1 and becomes two bytes: E2 gives C3 A2.
TEST(RunRecord, TextsBecomeUtf8KeepingValidSequences) {
    // Literals are split before "C" because a hex escape would take that letter as another digit.
    const struct {
        std::string In, Out;
    } cases[] = {
        {"plain text", "plain text"},
        {"20 \xC2\xB0"
         "C",
         "20 \xC2\xB0"
         "C"}, // valid UTF-8 stays
        {"20 \xB0"
         "C",
         "20 \xC2\xB0"
         "C"},                                                    // a Latin-1 degree sign
        {"\xE2\x82", "\xC3\xA2\xC2\x82"},                         // a sequence cut short
        {"\xC0\xAF", "\xC3\x80\xC2\xAF"},                         // an overlong slash
        {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80"},             // a surrogate
        {"\xF0\x9F\x98\x80!", "\xF0\x9F\x98\x80!"},               // four bytes
        {"\xF4\x90\x80\x80", "\xC3\xB4\xC2\x90\xC2\x80\xC2\x80"}, // beyond U+10FFFF
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AsUtf8(c.In), c.Out) << c.In;
    }
}

// The label is matched at the end of the line, so the colon in "a:b" stays; an empty label still
// drops the closing colon.
TEST(RunRecord, TheDescriptionLiesBetweenTheValueAndTheLabel) {
    const struct {
        std::string Line, Value, Label, Description;
    } cases[] = {
        {"2/2 ionization rate at the start, cm-3 s-1:Q0", "2/2", "Q0",
         "ionization rate at the start, cm-3 s-1"},
        {"0 ratio a:b of the two:lab", "0", "lab", "ratio a:b of the two"},
        {"3 words:", "3", "", "words"},
        {"5 no label at all", "5", "", "no label at all"},
        {"7", "7", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ValueLineDescription(c.Line, c.Value, c.Label), c.Description) << c.Line;
    }
    EXPECT_EQ(DerivedFileName("007", ".nc"), "Q007.nc");
}

} // namespace
} // namespace quolantor
