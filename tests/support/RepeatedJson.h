#pragma once

#include <QtGlobal>

#include <string>

namespace TestHelpers {

// `count` copies of element joined by commas, built without a JSON library
// so counts in the millions stay cheap.
inline std::string repeated(const std::string &element, qsizetype count)
{
    std::string text;
    text.reserve(static_cast<size_t>(count) * (element.size() + 1));
    for (qsizetype i = 0; i < count; ++i) {
        if (i > 0)
            text += ',';
        text += element;
    }
    return text;
}

} // namespace TestHelpers
