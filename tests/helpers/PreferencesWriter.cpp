// A second process writing the preference store, for tests that need two
// real writers of one file:
//
//   ampora-prefs-writer <file> charge <rounds>   toggles `charge`, ending on true,
//                                                as repeated charge requests do
//   ampora-prefs-writer <file> app <rounds>      one favourite and one icon colour
//                                                a round, as the app stores them
//
// Waits for a line on stdin before the first round, so that two writers
// start together. Before each round it picks up what the other wrote and
// checks its own last values are still there. Exits 0 when all is well,
// 1 when a write did not reach the disk, 2 when a value of its own was lost.
#include "catalog/DesignModel.h"
#include "catalog/Favorites.h"
#include "style/ChargingStyle.h"
#include "core/UserDefaults.h"
#include "config/Constants.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

namespace {

QString colorOfRound(int round)
{
    // Same length every round: a change the file size does not show.
    return QStringLiteral("#%1").arg(round, 6, 16, QLatin1Char('0'));
}

int lost(const char *what, int round)
{
    std::fprintf(stderr, "lost %s before round %d\n", what, round);
    return 2;
}

int runCharge(UserDefaults &store, int rounds)
{
    for (int i = 0; i < rounds; ++i) {
        store.sync();
        if (i > 0 && store.boolForKey(Constants::UD::charge) != ((i - 1) % 2 == 0))
            return lost("charge", i);
        store.setBool(i % 2 == 0 || i == rounds - 1, Constants::UD::charge);
        if (!store.sync())
            return 1;
    }
    return 0;
}

int runApp(UserDefaults &store, int rounds)
{
    for (int i = 0; i < rounds; ++i) {
        store.sync();
        const QList<DesignModel> favorites = loadFavorites(store);
        if (favorites.size() != i || (i > 0 && favorites.last().id != qint64(i - 1)))
            return lost("favorites", i);
        ChargingStyle style = ChargingStyle::load(store);
        if (i > 0 && style.iconColor != colorOfRound(i - 1))
            return lost("color_icon", i);
        style.setColor(StyleChange::icon, colorOfRound(i), store);
        addFavorite(DesignModel{qint64(i), QStringLiteral("cover%1.jpg").arg(i), QStringLiteral("v%1.mp4").arg(i)},
                    store);
        if (!store.sync())
            return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <file> charge|app <rounds>\n", argv[0]);
        return 64;
    }
    UserDefaults store(QString::fromLocal8Bit(argv[1]));
    const int rounds = std::atoi(argv[3]);
    std::string go;
    std::getline(std::cin, go);
    if (std::strcmp(argv[2], "charge") == 0)
        return runCharge(store, rounds);
    if (std::strcmp(argv[2], "app") == 0)
        return runApp(store, rounds);
    return 64;
}
