// Colour texts and clock texts of the charging display.
#include "charging/ColorFromHex.h"
#include "platform/core/DateTimeText.h"

#include <QTimeZone>

#include <gtest/gtest.h>

TEST(ColorFromHex, ReadsThreeSixAndEightDigitFormsAndScansLikeThePlatform)
{
    const struct {
        const char *text;
        int r, g, b, a;
    } cases[] = {
        {"#fff", 255, 255, 255, 255},
        {"#80ff0000", 255, 0, 0, 128},
        {"#003366", 0, 0x33, 0x66, 255},
        {"#ffffff", 255, 255, 255, 255},
        {"#12345", 0, 0, 0, 255},         // five digits: opaque black
        {"", 0, 0, 0, 255},
        {"#", 0, 0, 0, 255},
        {"  #ee28a0  ", 0xee, 0x28, 0xa0, 255}, // trimmed at both ends
        {"(#abc)", 0xaa, 0xbb, 0xcc, 255},
        {"0x1234", 0, 0x12, 0x34, 255},   // "0x" counts as two of six characters
        {"0X00ff00", 0, 0xff, 0, 0},      // eight characters: AARRGGBB of 0x00ff00, alpha 0
        {"12zz56", 0, 0, 0x12, 255},      // scan stops at the first non-hex digit
        {"zzzzzz", 0, 0, 0, 255},         // nothing scanned: 0
        {"ABCDEF", 0xab, 0xcd, 0xef, 255},
        {"#ff00ff00ff", 0, 0, 0, 255},    // ten digits
        {"é12", 0, 0, 0, 255},            // a letter stays: scan stops at once
    };
    for (const auto &c : cases) {
        const QColor color = colorFromHex(QString::fromUtf8(c.text));
        EXPECT_EQ(color.red(), c.r) << c.text;
        EXPECT_EQ(color.green(), c.g) << c.text;
        EXPECT_EQ(color.blue(), c.b) << c.text;
        EXPECT_EQ(color.alpha(), c.a) << c.text;
    }
}

TEST(DateTimeText, UsesTheLocalesShortTimeAndMediumDate)
{
    const QByteArray saved = qgetenv("LC_ALL");
    qputenv("LC_ALL", "en_US.UTF-8");
    const QDateTime when(QDate(2025, 1, 5), QTime(21, 41), QTimeZone::systemTimeZone());
    EXPECT_EQ(DateTimeText::shortTime(when), QStringLiteral("9:41\u202FPM"));
    EXPECT_EQ(DateTimeText::mediumDate(when), QStringLiteral("Jan 5, 2025"));
    qputenv("LC_ALL", "de_DE.UTF-8");
    EXPECT_EQ(DateTimeText::shortTime(when), QStringLiteral("21:41"));
    EXPECT_EQ(DateTimeText::mediumDate(when), QStringLiteral("05.01.2025"));
    if (saved.isEmpty())
        qunsetenv("LC_ALL");
    else
        qputenv("LC_ALL", saved);
}
