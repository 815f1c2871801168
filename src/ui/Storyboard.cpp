/*
 * Keeps named tables of factories and makes screens from them on demand. A board is created the
 * first time its name is asked for; factories are then registered on it, and asking for an
 * identifier runs its factory.
 */
#include "ui/Storyboard.h"

#include "ui/ViewController.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

void fatalError(const QString &message)
{
    std::fprintf(stderr, "%s\n", message.toUtf8().constData());
    std::fflush(stderr);
    std::abort();
}

Storyboard &Storyboard::named(const QString &name)
{
    // Owned here for the life of the process; std::map keeps each board
    // where it is as others are added.
    static std::map<QString, std::unique_ptr<Storyboard>> boards;
    std::unique_ptr<Storyboard> &board = boards[name];
    if (!board)
        board = std::make_unique<Storyboard>();
    return *board;
}

void Storyboard::registerViewController(const QString &identifier, Factory factory)
{
    // A second factory for the same identifier replaces the first.
    factories_.insert(identifier, std::move(factory));
}

bool Storyboard::contains(const QString &identifier) const
{
    return factories_.contains(identifier);
}

ViewController *Storyboard::instantiateViewController(const QString &identifier) const
{
    const auto it = factories_.constFind(identifier);
    // An empty std::function would throw when called, so it counts as unknown.
    if (it == factories_.constEnd() || !*it)
        return nullptr;
    return (*it)();
}

ViewController *Storyboard::instantiateInitialViewController() const
{
    return initial_ ? initial_() : nullptr;
}
