// SPDX-License-Identifier: MIT
// cfgreader's messages: one short line, whatever the names and values in them.
#include <gtest/gtest.h>

#include <string>

#include "toolbox/message_text.h"

namespace {

TEST(Messages, ShortTextsStayAsTheyAre)
{
    EXPECT_EQ(toolbox::message_text("m.json: prom: required key missing"),
              "m.json: prom: required key missing");
}

TEST(Messages, ControlBytesAreShownAsHex)
{
    EXPECT_EQ(toolbox::message_text("a\nb\tc\x7f"), "a\\x0ab\\x09c\\x7f");
}

// The start (what) and the end (why) stay; the cut never splits a character.
TEST(Messages, LongTextsLoseTheirMiddle)
{
    const std::string why = ": No such file or directory";
    const std::string text = "cannot read " + std::string(500, 'a') + why;
    const std::string line = toolbox::message_text(text);
    EXPECT_LE(line.size(), 240u);
    EXPECT_EQ(line.rfind("cannot read aaa", 0), 0u);
    EXPECT_NE(line.find("a...a"), std::string::npos);
    EXPECT_EQ(line.substr(line.size() - why.size()), why);

    // Two-byte characters throughout: every cut falls between two of them.
    std::string wide;
    for (int i = 0; i < 300; ++i)
        wide += "\xc3\xa9";
    const std::string cut = toolbox::message_text(wide);
    const std::size_t dots = cut.find("...");
    ASSERT_NE(dots, std::string::npos);
    EXPECT_EQ(dots % 2, 0u);
    EXPECT_EQ((cut.size() - dots - 3) % 2, 0u);
}

}  // namespace
