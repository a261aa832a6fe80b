/*
 * Checks ParseIniInteger against a table of texts and expected 32-bit results, where nullopt means
 * the text is not a number. The cases fix the rules. Leading spaces are allowed, but not tabs. A
 * sign is allowed on decimal only. Hex comes after $, x, X, 0x or 0X, takes any leading zeros, and
 * wraps values that fit 32 bits to negative. A leading zero still means decimal. Nothing may
 * follow the digits, not even a blank or a NUL.
 */
#include "config/ini_integer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace scrivlet {
namespace {

struct IntegerCase {
  std::string text;
  std::optional<std::int32_t> value;
};

class IniIntegerTest : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(IniIntegerTest, Parses) {
  // The text is printed in quotes, so blanks show in a failing case.
  EXPECT_EQ(ParseIniInteger(GetParam().text), GetParam().value) << '"' << GetParam().text << '"';
}

// The last case is built with std::string("1\0", 2) to keep the NUL in the text, where a plain
// literal would end at it.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniIntegerTest,
    ::testing::Values(
        IntegerCase{"0", 0}, IntegerCase{"00", 0}, IntegerCase{"+0", 0}, IntegerCase{"-0", 0},
        IntegerCase{"$0", 0}, IntegerCase{"0x0", 0}, IntegerCase{"2", 2}, IntegerCase{"-1", -1},
        IntegerCase{"010", 10}, IntegerCase{"   42", 42}, IntegerCase{"0x2580", 9600},
        IntegerCase{"$2580", 9600}, IntegerCase{"x2580", 9600}, IntegerCase{"X2580", 9600},
        IntegerCase{"0X2580", 9600}, IntegerCase{"$abCD", 0xABCD}, IntegerCase{"$FFFFFFFF", -1},
        IntegerCase{"$80000000", INT32_MIN}, IntegerCase{"$000000000001", 1},
        IntegerCase{"2147483647", INT32_MAX}, IntegerCase{"-2147483648", INT32_MIN},
        IntegerCase{"+2147483647", INT32_MAX},
        // Not numbers.
        IntegerCase{"", std::nullopt}, IntegerCase{"   ", std::nullopt},
        IntegerCase{"false", std::nullopt}, IntegerCase{"no", std::nullopt},
        IntegerCase{"9600 baud", std::nullopt}, IntegerCase{"96OO", std::nullopt},
        IntegerCase{"2147483648", std::nullopt}, IntegerCase{"-2147483649", std::nullopt},
        IntegerCase{"99999999999999999999", std::nullopt}, IntegerCase{"$100000000", std::nullopt},
        IntegerCase{"-$1", std::nullopt}, IntegerCase{"+0x1", std::nullopt},
        IntegerCase{"$", std::nullopt}, IntegerCase{"0x", std::nullopt},
        IntegerCase{"12 ", std::nullopt}, IntegerCase{"\t12", std::nullopt},
        IntegerCase{"+", std::nullopt}, IntegerCase{"1e3", std::nullopt},
        IntegerCase{"$G", std::nullopt}, IntegerCase{std::string("1\0", 2), std::nullopt}));

}  // namespace
}  // namespace scrivlet
