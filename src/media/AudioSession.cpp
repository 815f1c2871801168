/*
 * Stores the requested category, mode, options and active flag in one process-wide object; both
 * setters clear the error string and report success.
 */
#include "media/AudioSession.h"

AudioSession &AudioSession::shared()
{
    static AudioSession session;
    return session;
}

bool AudioSession::setCategory(Category category, Mode mode, Options options, QString *error)
{
    category_ = category;
    mode_ = mode;
    options_ = options;
    if (error)
        error->clear();
    return true;
}

bool AudioSession::setActive(bool active, Options, QString *error)
{
    active_ = active;
    if (error)
        error->clear();
    return true;
}
