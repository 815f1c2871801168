/*
 * Saves an environment variable before changing it; the name is kept as a pointer and must outlive
 * the object.
 */
#include "ScopedEnv.h"

#include <QtGlobal>

namespace TestHelpers {

ScopedEnv::ScopedEnv(const char *name, std::optional<QByteArray> value)
    : name_(name)
    , hadValue_(qEnvironmentVariableIsSet(name))
    , old_(qgetenv(name))
{
    if (value)
        qputenv(name, *value);
    else
        qunsetenv(name);
}

ScopedEnv::~ScopedEnv()
{
    // An empty value and an unset variable both read as empty, so the flag tells them apart.
    if (hadValue_)
        qputenv(name_, old_);
    else
        qunsetenv(name_);
}

} // namespace TestHelpers
