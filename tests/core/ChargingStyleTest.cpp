// The charging display's style values, colour texts and clock texts.
#include "style/ChargingStyle.h"
#include "style/ColorFromHex.h"
#include "core/DateTimeText.h"
#include "core/ReviewBudget.h"
#include "core/UserDefaults.h"

#include "ScopedEnv.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimeZone>

#include <functional>

#include <gtest/gtest.h>

// Checks the small parts the charging display draws on: colour strings against their channel
// values, clock texts under changing locale variables, style edits against the settings they are
// stored in, and review prompts against a run of dates. The clock tests set environment variables
// between calls and expect the very next call to follow, then put the variables back for later
// tests. The style and review tests keep their files in temporary folders, so each starts from
// empty storage.
TEST(ColorFromHex, ReadsThreeSixAndEightDigitFormsAndScansLikeThePlatform)
{
    // In eight-digit texts alpha comes first, though it is the last column here: #80ff0000 is
    // alpha 128 and red 255. The length picks the form and the scan then gives the number, so
    // "12zz56" is a six-digit colour of value 0x12, which lands in blue.
    const struct {
        const char *text;
        int r, g, b, a;
    } cases[] = {
        {"#fff", 255, 255, 255, 255},
        {"#80ff0000", 255, 0, 0, 128},
        {"#003366", 0, 0x33, 0x66, 255},
        {"#ffffff", 255, 255, 255, 255},
        {"#12345", 0, 0, 0, 255}, // five digits: opaque black
        {"", 0, 0, 0, 255},
        {"#", 0, 0, 0, 255},
        {"  #ee28a0  ", 0xee, 0x28, 0xa0, 255}, // trimmed at both ends
        {"(#abc)", 0xaa, 0xbb, 0xcc, 255},
        {"0x1234", 0, 0x12, 0x34, 255}, // "0x" counts as two of six characters
        {"0X00ff00", 0, 0xff, 0, 0}, // eight characters: AARRGGBB of 0x00ff00, alpha 0
        {"12zz56", 0, 0, 0x12, 255}, // scan stops at the first non-hex digit
        {"zzzzzz", 0, 0, 0, 255}, // nothing scanned: 0
        {"ABCDEF", 0xab, 0xcd, 0xef, 255},
        {"#ff00ff00ff", 0, 0, 0, 255}, // ten digits
        {"é12", 0, 0, 0, 255}, // a letter stays: scan stops at once
    };
    for (const auto &c : cases) {
        // Decoding as UTF-8 makes "é12" three characters long; read as Latin-1 it would be four
        // and test another length.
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
    // LC_ALL outranks LC_TIME and LANG, so the machine's own settings do not matter here.
    qputenv("LC_ALL", "en_US.UTF-8");
    // Made in the system's zone, so the texts say 21:41 wherever the test runs.
    const QDateTime when(QDate(2025, 1, 5), QTime(21, 41), QTimeZone::systemTimeZone());
    // A narrow no-break space stands before PM; an ordinary space would not compare equal.
    EXPECT_EQ(DateTimeText::shortTime(when), QStringLiteral("9:41\u202FPM"));
    EXPECT_EQ(DateTimeText::mediumDate(when), QStringLiteral("Jan 5, 2025"));
    qputenv("LC_ALL", "de_DE.UTF-8");
    EXPECT_EQ(DateTimeText::shortTime(when), QStringLiteral("21:41"));
    EXPECT_EQ(DateTimeText::mediumDate(when), QStringLiteral("05.01.2025"));
    // qgetenv returns an empty array for an unset variable, and putting that back as a value would
    // leave LC_ALL set but empty.
    if (saved.isEmpty())
        qunsetenv("LC_ALL");
    else
        qputenv("LC_ALL", saved);
}

TEST(DateTimeText, LocaleNamesIcuCannotHoldFallBackToPosixTexts)
{
    // Both outrank LANG, so they must be out of the way for the LANG cases to have an effect.
    TestHelpers::ScopedEnv noAll("LC_ALL", std::nullopt);
    TestHelpers::ScopedEnv noTime("LC_TIME", std::nullopt);
    const QDateTime when(QDate(2025, 1, 5), QTime(21, 41), QTimeZone::systemTimeZone());
    QString posixTime, posixDate;
    {
        TestHelpers::ScopedEnv posix("LANG", QByteArrayLiteral("C"));
        posixTime = DateTimeText::shortTime(when);
        posixDate = DateTimeText::mediumDate(when);
    }
    // Every case below is compared with these two texts, so the test stops here if they are wrong.
    ASSERT_EQ(posixTime, QStringLiteral("9:41\u202FPM"));
    ASSERT_EQ(posixDate, QStringLiteral("Jan 5, 2025"));

    const struct {
        const char *var;
        const char *value;
    } cases[] = {
        {"LANG", "Luxembourgish_Luxembourg.1252"}, // a Windows-style name
        {"LC_TIME", "abcdefghijkl"}, // twelve letters: the shortest that broke ICU
        {"LANG", "abcdefghijk"}, // eleven: no crash, but no language either
        {"LC_ALL", "Portugu\xeas_Brasil.1252"}, // not ASCII
        {"LANG", "12345"},
        {"LANG", "x"},
        {"LANG", "de_abcdefghijklmnopqrstuvwxyz"}, // a region no tag can carry
        {"LC_TIME", "_DE"}, // no language at all
    };
    for (const auto &c : cases) {
        // Lives for one round only. A leftover LC_ALL or LC_TIME would outrank the LANG of the
        // next case.
        TestHelpers::ScopedEnv bad(c.var, QByteArray(c.value));
        // The texts alone cannot prove the fallback, since en_US gives the same ones; the locale
        // id can.
        EXPECT_EQ(DateTimeText::formattingLocaleId(), QStringLiteral("en_US_POSIX")) << c.var << "=" << c.value;
        EXPECT_EQ(DateTimeText::shortTime(when), posixTime) << c.var << "=" << c.value;
        EXPECT_EQ(DateTimeText::mediumDate(when), posixDate) << c.var << "=" << c.value;
    }

    // Names that hold keep their own texts.
    TestHelpers::ScopedEnv german("LC_TIME", QByteArrayLiteral("de_DE.UTF-8"));
    // The encoding after the dot is no part of the id.
    EXPECT_EQ(DateTimeText::formattingLocaleId(), QStringLiteral("de_DE"));
    EXPECT_EQ(DateTimeText::mediumDate(when), QStringLiteral("05.01.2025"));
}

TEST(ChargingStyle, ReadsDefaultsAndWritesEachEditUnderItsOwnKey)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("preferences.ini"));
    // The file does not exist yet, so the values loaded next are the built-in defaults.
    UserDefaults d(file);

    ChargingStyle style = ChargingStyle::load(d);
    EXPECT_FALSE(style.percentageVisible);
    EXPECT_FALSE(style.iconVisible);
    EXPECT_EQ(style.percentageColor, QStringLiteral("#ffffff"));
    EXPECT_EQ(style.percentageFont, QStringLiteral("Avenir-Heavy"));
    EXPECT_EQ(style.iconImage, QStringLiteral("ic_charge1"));
    EXPECT_EQ(style.iconColor, QStringLiteral("#ffffff"));
    // Forces out any pending write, so that a missing file really means nothing was stored.
    d.sync();
    EXPECT_FALSE(QFile::exists(file)) << "reading writes nothing";

    // Each edit lands under its key, and nowhere else.
    const struct {
        std::function<void(ChargingStyle &)> edit;
        QString key;
        QVariant stored;
    } edits[] = {
        {[&](ChargingStyle &s) { s.setVisible(StyleChange::percentage, true, d); },
         QStringLiteral("visibility_percentage"), true},
        {[&](ChargingStyle &s) { s.setVisible(StyleChange::icon, true, d); }, QStringLiteral("visibility_icon"), true},
        {[&](ChargingStyle &s) { s.setColor(StyleChange::percentage, QStringLiteral("#ee28a0"), d); },
         QStringLiteral("color_percentage"), QStringLiteral("#ee28a0")},
        {[&](ChargingStyle &s) { s.setColor(StyleChange::icon, QStringLiteral("#40e0d0"), d); },
         QStringLiteral("color_icon"), QStringLiteral("#40e0d0")},
        {[&](ChargingStyle &s) { s.setPercentageFont(QStringLiteral("DejaVu Sans"), d); },
         QStringLiteral("font_percentage"), QStringLiteral("DejaVu Sans")},
        {[&](ChargingStyle &s) { s.setIconImage(QStringLiteral("ic_charge4"), d); }, QStringLiteral("image_icon"),
         QStringLiteral("ic_charge4")},
    };
    QStringList written;
    // The edits build on each other: all go to the same style and store, and `written` holds the
    // keys expected so far, one more each round.
    for (const auto &e : edits) {
        e.edit(style);
        written << e.key;
        d.sync();
        // Lists the keys through plain QSettings, past UserDefaults, so a stray extra key shows up
        // as well.
        QSettings raw(file, QSettings::IniFormat);
        QStringList keys = raw.allKeys();
        keys.sort();
        QStringList expected = written;
        expected.sort();
        EXPECT_EQ(keys, expected) << e.key.toStdString();
        // Compared as text because an INI file may hand a stored true back as the string "true".
        EXPECT_EQ(d.valueForKey(e.key).value_or(QVariant()).toString(), e.stored.toString()) << e.key.toStdString();
        // A setter has to change both the object and the store; missing either makes a fresh load
        // differ.
        EXPECT_EQ(ChargingStyle::load(d), style) << "what is shown is what is stored: " << e.key.toStdString();
    }
    EXPECT_TRUE(style.isVisible(StyleChange::icon));
    EXPECT_EQ(style.color(StyleChange::percentage), QStringLiteral("#ee28a0"));
}

TEST(ReviewBudget, AtMostThreePromptsAYearAndAMonthApart)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ReviewBudget budget(dir.filePath(QStringLiteral("review.ini")));
    // UTC has no clock changes, so every added day is exactly 24 hours.
    const QDateTime start(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC);
    // Day 29 is too early after day 0, day 30 is not. Day 91 is far enough from day 60, but days
    // 0, 30 and 60 have used up the year. By day 365 the prompt of day 0 no longer counts, and by
    // day 396 that of day 30 does not either.
    const struct {
        int day;
        bool shown;
    } requests[] = {
        {0, true},  {10, false}, {29, false},  {30, true},  {45, false},
        {60, true}, {91, false}, {200, false}, {365, true}, {396, true},
    };
    // The days must rise, as each granted claim uses up budget. Refused ones do not: had day 29
    // counted, day 30 would be refused.
    for (const auto &r : requests)
        EXPECT_EQ(budget.claim(start.addDays(r.day)), r.shown) << "day " << r.day;
    // Five claims were granted; days 60, 365 and 396 remain.
    EXPECT_EQ(budget.promptHistory().size(), 3) << "prompts older than a year are forgotten";
}
