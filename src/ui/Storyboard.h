#pragma once

#include <QHash>
#include <QString>

#include <functional>

class ViewController;

// Stops the process with the message alone on standard error.
[[noreturn]] void fatalError(const QString &message);

// Screens made by identifier, as the layout resource "Main" makes them.
class Storyboard {
public:
    using Factory = std::function<ViewController *()>;

    static Storyboard &named(const QString &name);

    void registerViewController(const QString &identifier, Factory factory);
    bool contains(const QString &identifier) const;
    // A new screen, or null for an unknown identifier.
    ViewController *instantiateViewController(const QString &identifier) const;

    // A new screen of class T; any failure stops the process with
    // "<identifier> not found".
    template<class T> T *instantiate(const QString &identifier) const
    {
        ViewController *vc = instantiateViewController(identifier);
        T *typed = qobject_cast<T *>(vc);
        if (!typed) {
            delete vc;
            fatalError(identifier + QStringLiteral(" not found"));
        }
        return typed;
    }

    void setInitialViewController(Factory factory) { initial_ = std::move(factory); }
    ViewController *instantiateInitialViewController() const;

private:
    QHash<QString, Factory> factories_;
    Factory initial_;
};
