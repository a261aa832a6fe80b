#include "capture/reading.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace scrivlet {
namespace {

struct Case {
  const char* line;
  std::optional<Reading> expected;
};

void PrintTo(const Case& c, std::ostream* out) { *out << '"' << c.line << '"'; }

class FirstReadingTest : public ::testing::TestWithParam<Case> {};

TEST_P(FirstReadingTest, ReadsTheLine) {
  const std::optional<Reading> read = FirstReading(GetParam().line);
  ASSERT_EQ(read.has_value(), GetParam().expected.has_value())
      << (read ? std::to_string(read->value) + " " + read->unit : "none");
  if (!read) return;
  EXPECT_DOUBLE_EQ(read->value, GetParam().expected->value);
  EXPECT_EQ(read->unit, GetParam().expected->unit);
}

INSTANTIATE_TEST_SUITE_P(
    InstrumentLines, FirstReadingTest,
    ::testing::Values(
        // The scale the demo plays: stable, gross, signed and zero-padded.
        Case{"ST,GS,+00012.34kg", Reading{12.34, "kg"}},
        Case{"ST,GS,+00000.00kg", Reading{0, "kg"}},
        Case{"US,NT,-00001.05kg", Reading{-1.05, "kg"}}, Case{"12.34 kg", Reading{12.34, "kg"}},
        Case{"W: 12.34  kg", Reading{12.34, ""}},   // two blanks: no unit
        Case{"N     +  1.2 g", Reading{1.2, "g"}},  // a sign apart from its digits is no sign
        // NMEA: the first number field (the time in GGA and RMC).
        Case{"$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47",
             Reading{123519, ""}},
        Case{"$GPRMC,,V,,,,,,,,,,N*53", std::nullopt},
        // Signs, exponents, units after them.
        Case{"-17.5", Reading{-17.5, ""}}, Case{"T=+23.5°C", Reading{23.5, "°C"}},
        Case{"1.5e-3", Reading{0.0015, ""}}, Case{"rate 2E+6 Hz", Reading{2e6, "Hz"}},
        Case{"6.02e23mol", Reading{6.02e23, "mol"}},
        Case{"12e kg", Reading{12, "e"}},  // no digit after e: no exponent
        Case{".5 V", Reading{0.5, "V"}}, Case{"wind 3.2 m/s", Reading{3.2, "m/s"}},
        Case{"RH 45%", Reading{45, "%"}},
        // Names with digits are not readings.
        Case{"CH2 17.25 mV", Reading{17.25, "mV"}}, Case{"v1.2 sensor 3", Reading{3, ""}},
        // Commas: decimal marks only where the line has no dot.
        Case{"0,125 kg", Reading{0.125, "kg"}}, Case{"Gewicht: -12,5 kg", Reading{-12.5, "kg"}},
        Case{"12,34,56", Reading{12, ""}},  // fields
        Case{"1,234,567 counts", Reading{1234567, "counts"}},
        Case{"1,234.5 g", Reading{1234.5, "g"}},  // thousands before a dot fraction
        Case{"12,5 and 1.0", Reading{12, ""}},    // the line has a dot: a comma is a separator
        Case{"ST,GS,", std::nullopt},
        // No number.
        Case{"", std::nullopt}, Case{"OVERLOAD", std::nullopt}, Case{"+-.", std::nullopt},
        Case{"ERR E5", std::nullopt}, Case{"1e999", std::nullopt}));

TEST(ReadingRuleTest, APatternPicksTheGroupAndItsUnit) {
  const Result<ReadingRule> rule = ReadingRule::FromPattern(R"(ALT=(\S+))");
  ASSERT_TRUE(rule) << rule.error().text;
  EXPECT_EQ(rule->Read("T=21.0C ALT=1532.5m"), (Reading{1532.5, "m"}));
  EXPECT_EQ(rule->Read("T=21.0C"), std::nullopt);  // no match
  EXPECT_EQ(rule->Read("ALT=---"), std::nullopt);  // a match without a number

  // The altitude of a GGA sentence, the tenth field.
  const Result<ReadingRule> gga = ReadingRule::FromPattern(R"(^\$..GGA(?:,[^,]*){8},([^,]*))");
  ASSERT_TRUE(gga) << gga.error().text;
  EXPECT_EQ(gga->Read("$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47"),
            (Reading{545.4, ""}));
}

TEST(ReadingRuleTest, WithoutAPatternTheFirstNumberIsRead) {
  const Result<ReadingRule> rule = ReadingRule::FromPattern("");
  ASSERT_TRUE(rule);
  EXPECT_EQ(rule->Read("ST,GS,+00012.34kg"), (Reading{12.34, "kg"}));
  EXPECT_EQ(ReadingRule().Read("ST,GS,+00012.34kg"), (Reading{12.34, "kg"}));
}

TEST(ReadingRuleTest, ABadPatternIsRefusedWithItsReason) {
  for (const char* pattern : {"(12", "[a-", "no group", "(a)(b)"}) {
    const Result<ReadingRule> rule = ReadingRule::FromPattern(pattern);
    ASSERT_FALSE(rule) << pattern;
    EXPECT_FALSE(rule.error().text.empty());
  }
}

TEST(ReadingRuleTest, AnEmptyGroupIsNoReading) {
  const Result<ReadingRule> rule = ReadingRule::FromPattern("x(\\d*)");
  ASSERT_TRUE(rule);
  EXPECT_EQ(rule->Read("x y"), std::nullopt);
}

}  // namespace
}  // namespace scrivlet
