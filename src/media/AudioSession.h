#pragma once

#include <QString>

// The app's audio session (what AVAudioSession is to the charging screen).
// Our only player is muted and has no audio output, so there is nothing to
// negotiate with the sound system: the calls record what was asked and
// succeed.
class AudioSession {
public:
    enum class Category { Ambient, SoloAmbient, Playback };
    enum class Mode { Default };
    enum class Options : unsigned { None = 0, MixWithOthers = 1 };

    static AudioSession &shared();

    bool setCategory(Category category, Mode mode, Options options, QString *error = nullptr);
    bool setActive(bool active, Options options, QString *error = nullptr);

    Category category() const { return category_; }
    Mode mode() const { return mode_; }
    Options categoryOptions() const { return options_; }
    bool isActive() const { return active_; }

private:
    AudioSession() = default;

    Category category_ = Category::SoloAmbient;
    Mode mode_ = Mode::Default;
    Options options_ = Options::None;
    bool active_ = false;
};
