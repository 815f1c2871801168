/*
 * Turns hex text into a colour in three steps: trim both ends, scan what is left into one number,
 * then cut that number into channels. The length of the trimmed text, not the count of digits
 * scanned, picks the layout, so "0xFF00" counts as six characters and gives green 255 with red and
 * blue 0.
 */
#include "style/ColorFromHex.h"

#include <cstdint>
#include <limits>

namespace {

bool isAlphanumeric(QChar c)
{
    return c.isLetterOrNumber() || c.isMark();
}

int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// Optional "0x", then hex digits up to the first other character; 0 when
// there are none. Saturates like the platform scanner on overflow.
std::uint64_t scanHex(const QString &s)
{
    qsizetype i = 0;
    if (s.size() >= 3 && s[0] == u'0' && (s[1] == u'x' || s[1] == u'X') && hexValue(s[2]) >= 0)
        i = 2;
    std::uint64_t value = 0;
    bool overflow = false;
    for (; i < s.size(); ++i) {
        const int d = hexValue(s[i]);
        if (d < 0)
            break;
        // Checked before the shift, since a value with any of its top four bits set would lose
        // them. Texts of 3, 6 or 8 characters fit in 32 bits, so the saturated value never reaches
        // a channel.
        if (value > (std::numeric_limits<std::uint64_t>::max() >> 4))
            overflow = true;
        value = (value << 4) | std::uint64_t(d);
    }
    return overflow ? std::numeric_limits<std::uint64_t>::max() : value;
}

} // namespace

QColor colorFromHex(const QString &text)
{
    qsizetype begin = 0, end = text.size();
    while (begin < end && !isAlphanumeric(text[begin]))
        ++begin;
    while (end > begin && !isAlphanumeric(text[end - 1]))
        --end;
    const QString hex = text.mid(begin, end - begin);
    const std::uint64_t v = scanHex(hex);

    unsigned a = 255, r = 0, g = 0, b = 0;
    switch (hex.size()) {
    case 3:
        // Times 17 repeats a hex digit: "#F80" gives 255, 8 * 17 = 136 (0x88) and 0.
        r = unsigned((v >> 8) * 17);
        g = unsigned(((v >> 4) & 0xF) * 17);
        b = unsigned((v & 0xF) * 17);
        break;
    case 6:
        r = unsigned(v >> 16);
        g = unsigned((v >> 8) & 0xFF);
        b = unsigned(v & 0xFF);
        break;
    case 8:
        a = unsigned(v >> 24);
        r = unsigned((v >> 16) & 0xFF);
        g = unsigned((v >> 8) & 0xFF);
        b = unsigned(v & 0xFF);
        break;
    default:
        break;
    }
    return QColor(int(r), int(g), int(b), int(a));
}
