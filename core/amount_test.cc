/*
 * Holds both amount functions to tables of literal texts, and a failed row prints its input in
 * quotes.
 */
#include "core/amount.h"

#include <gtest/gtest.h>

namespace kvt {
namespace {

TEST(IsValidAmountTextTest, Table) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {{"1.00", true},       {".00", true},     {"-.00", true},   {"123456.78", true},
               {"-1234.56", true},   {"1-2.00", true},  {"--1.00", true}, {"1234567.89", false},
               {"-12345.67", false}, {"12.3", false},   {"1.000", false}, {"0.0", false},
               {"1,00.00", false},   {"12a.00", false}, {"1.2.3", false}, {"", false},
               {"   ", false},       {"1.2.00", false}, {" 1.00", false}, {"12345.6.", false}};
  for (const Case& c : cases) {
    EXPECT_EQ(IsValidAmountText(c.text), c.valid) << '"' << c.text << '"';
  }
  // The explicit length keeps the NUL and what follows it; as a plain C string the text would end
  // after "1" and be refused for its length, not for the bad character.
  EXPECT_FALSE(IsValidAmountText(std::string_view("1\0.00", 5)));
}

// "12.3.4" is first cut to "12.3." and then loses its dots, so 123 becomes "1.23". A sign in front
// stops the stripping of zeros, which is why "-000123" keeps them and "000123" does not.
TEST(CentsTextToAmountTest, Table) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"5", "0.05"},       {"1234", "12.34"},    {"12.3", "12.30"},
               {"12.345", "12.34"}, {"", "0.00"},         {"100", "1.00"},
               {"+1234", "12.34"},  {"-150", "-1.50"},    {"C150", "-1.50"},
               {"-5", "-0.05"},     {".5", "0.50"},       {"-000123", "-0001.23"},
               {"000123", "1.23"},  {"12.3.4", "1.23"},   {"1.999", "1.99"},
               {"12C", "-0.12"},    {" 1 234 ", "12.34"}, {"0", "0.00"},
               {"00000", "0.00"},   {"12.", "12.00"},     {"123456789", "1234567.89"}};
  for (const Case& c : cases) {
    EXPECT_EQ(CentsTextToAmount(c.in), c.out) << '"' << c.in << '"';
  }
}

}  // namespace
}  // namespace kvt
