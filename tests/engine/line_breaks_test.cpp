/*
 * Tests three line-break helpers. firstLineBreak takes a text's break from its first break, and
 * gives CrLf when there is none. withLineBreaks turns each "\n" marker into the chosen break.
 * markLineBreaks turns typed "\r\n" and "\n" into markers and keeps a lone "\r" as it is.
 */
#include "line_breaks.h"

#include <gtest/gtest.h>

namespace qvext {
namespace {

TEST(LineBreaks, FirstBreakOfTheTextDecides)
{
    // In "x\r\r\n", the first "\r" is not followed by "\n", so the text counts as Cr.
    const struct {
        std::string text;
        LineBreak expected;
    } cases[] = {
        {"", LineBreak::CrLf},          {"no break at all", LineBreak::CrLf},
        {"a\r\nb\nc", LineBreak::CrLf}, {"a\nb\r\nc", LineBreak::Lf},
        {"a\rb\r\n", LineBreak::Cr},    {"ends with cr\r", LineBreak::Cr},
        {"\n\r", LineBreak::Lf},        {"x\r\r\n", LineBreak::Cr},
    };
    for (const auto &c : cases)
        EXPECT_EQ(firstLineBreak(c.text), c.expected) << c.text;
}

TEST(LineBreaks, MarkersBecomeTheFilesBreak)
{
    EXPECT_EQ(withLineBreaks("a\nb\n", LineBreak::CrLf), "a\r\nb\r\n");
    EXPECT_EQ(withLineBreaks("a\nb\n", LineBreak::Lf), "a\nb\n");
    EXPECT_EQ(withLineBreaks("a\nb\n", LineBreak::Cr), "a\rb\r");
    EXPECT_EQ(withLineBreaks("plain", LineBreak::CrLf), "plain");
}

TEST(LineBreaks, TypedCrLfAndLfBothMarkABreakButALoneCrStaysABytes)
{
    EXPECT_EQ(markLineBreaks("a\r\nb\nc"), "a\nb\nc");
    EXPECT_EQ(markLineBreaks("a\rb"), "a\rb");
    EXPECT_EQ(markLineBreaks("\r\n\r\n"), "\n\n");
    // A trailing lone "\r" stays a byte here, though firstLineBreak reads the same text as Cr.
    EXPECT_EQ(markLineBreaks("end\r"), "end\r");
}

} // namespace
} // namespace qvext
