#pragma once

#include <QByteArray>

#include <optional>

namespace TestHelpers {

// Sets (or, without a value, unsets) an environment variable for the life of
// the object; the old state comes back after.
class ScopedEnv {
public:
    ScopedEnv(const char *name, std::optional<QByteArray> value);
    ~ScopedEnv();

    Q_DISABLE_COPY(ScopedEnv)

private:
    const char *name_;
    bool hadValue_;
    QByteArray old_;
};

} // namespace TestHelpers
