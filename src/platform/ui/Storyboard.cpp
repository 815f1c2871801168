/*
 * Makes view controllers from string identifiers through factories registered on named boards, and
 * offers a fatal exit that prints its message and aborts.
 */
#include "platform/ui/Storyboard.h"

#include "platform/ui/ViewController.h"

#include <cstdio>
#include <cstdlib>

void fatalError(const QString &message)
{
    std::fprintf(stderr, "%s\n", message.toUtf8().constData());
    std::fflush(stderr);
    std::abort();
}

Storyboard &Storyboard::named(const QString &name)
{
    // Boards are made on first use and never deleted. The hash holds pointers, so a returned
    // reference stays good when the hash grows.
    static QHash<QString, Storyboard *> boards;
    Storyboard *&board = boards[name];
    if (!board)
        board = new Storyboard;
    return *board;
}

void Storyboard::registerViewController(const QString &identifier, Factory factory)
{
    factories_.insert(identifier, std::move(factory));
}

bool Storyboard::contains(const QString &identifier) const
{
    return factories_.contains(identifier);
}

ViewController *Storyboard::instantiateViewController(const QString &identifier) const
{
    const auto it = factories_.constFind(identifier);
    // An unknown identifier and an empty factory both give null, though contains() is true for the
    // latter.
    if (it == factories_.constEnd() || !*it)
        return nullptr;
    return (*it)();
}

ViewController *Storyboard::instantiateInitialViewController() const
{
    return initial_ ? initial_() : nullptr;
}
