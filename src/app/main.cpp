/*
 * Turns the command line into a subcommand run, a short text and an exit, or a filled RunOptions
 * handed to applicationMain together with the unchanged argc and argv. Arguments are read left to
 * right, and the first one that settles the outcome ends the scan, so applicationMain takes over
 * only once the whole list has been accepted. The exit status is 0 for help and version, 2 for an
 * argument that is not understood, and otherwise what the called function returns.
 */
#include "app/ApplicationMain.h"
#include "app/ChargeCommand.h"
#include "app/ChargerWatcher.h"
#include "catalog/BundledCatalog.h"
#include "core/Trace.h"
#include "ui/ImageLoader.h"
#include "config/BuildConfig.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
// Written by hand, apart from the parsing: the loop in main decides what is accepted, so an option
// changed there has to be changed here too.
void printHelp()
{
    std::printf("Usage: ampora [options]\n"
                "       ampora charge\n"
                "       ampora watch [--enable | --disable | --status | --start | --stop]\n"
                "\n"
                "Ampora turns plugging in a charger into a show.\n"
                "\n"
                "Commands:\n"
                "  charge                   Record a charge request and bring Ampora to the\n"
                "                           front (starts it when it is not running). Bind it\n"
                "                           to your charger being connected.\n"
                "  watch                    Stay in the background and run `ampora charge`\n"
                "                           each time a charger is plugged in.\n"
                "    --enable               Start the watcher at every login (this user).\n"
                "    --disable              Do not start it at login (this user).\n"
                "    --status               Say whether it starts at login, is running, and\n"
                "                           can see plug-ins on this machine.\n"
                "    --start                Start it now, apart from this terminal.\n"
                "    --stop                 Stop the running one.\n"
                "\n"
                "Options:\n"
                "  --screenshot FILE        Save a PNG of the window to FILE once the app has\n"
                "                           settled, then quit.\n"
                "  --screenshot-delay MS    Wait MS milliseconds before the screenshot\n"
                "                           (default 4000).\n"
                "  -h, --help               Show this help.\n"
                "  -v, --version            Show the version.\n"
                "\n"
                "Environment:\n"
                "  AMPORA_API_BASE_URL, AMPORA_DESIGNS_BASE_URL, AMPORA_PRIVACY_URL,\n"
                "  AMPORA_TERMS_URL, AMPORA_STORE_URL, AMPORA_ANALYTICS_TOKEN,\n"
                "  AMPORA_PUSH_APP_ID, AMPORA_ANALYTICS_SERVER_URL override the built-in\n"
                "  settings; AMPORA_POWER_SUPPLY_ROOT reads batteries from another folder;\n"
                "  AMPORA_LOG=console, journal or file says where diagnostics go (off a\n"
                "  terminal: the journal, else $XDG_STATE_HOME/ampora/ampora.log).\n");
}
} // namespace

int main(int argc, char **argv)
{
    // Comes before the arguments are read, so the mark precedes the subcommands as well as the
    // app.
    Trace::mark("process-start");
    RunOptions options;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        // A command counts only as the first argument, and the rest of the line is then its own to
        // parse. After an option, as in "ampora --screenshot-delay 5 charge", the word is an
        // unknown argument and the exit status is 2.
        if (std::strcmp(arg, "charge") == 0 && i == 1)
            return runChargeCommand(argc, argv);
        if (std::strcmp(arg, "watch") == 0 && i == 1)
            return runWatchCommand(argc, argv);
        if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
            printHelp();
            return 0;
        }
        if (std::strcmp(arg, "-v") == 0 || std::strcmp(arg, "--version") == 0) {
            std::printf("ampora %s\n", BuildConfig::version);
            return 0;
        }
        // Without a file name after it the test fails, and the option falls through to the
        // unknown-argument message.
        if (std::strcmp(arg, "--screenshot") == 0 && i + 1 < argc) {
            options.screenshotFile = QString::fromLocal8Bit(argv[++i]);
            continue;
        }
        if (std::strcmp(arg, "--screenshot-delay") == 0 && i + 1 < argc) {
            // Text that is not a number gives 0 from atoi, and a negative number is raised to 0.
            // With "--screenshot-delay 250" the increment steps over "250", so the loop does not
            // see it as an argument.
            options.screenshotDelayMs = std::max(0, std::atoi(argv[++i]));
            continue;
        }
        if (std::strcmp(arg, "--launched-by-charge") == 0) {
            options.launchedByCharge = true;
            continue;
        }
        // Qt's own options (-platform, -style, ...) pass through.
        if (arg[0] == '-' && std::strncmp(arg, "--", 2) != 0)
            continue;
        std::fprintf(stderr, "ampora: unknown argument '%s' (see --help)\n", arg);
        return 2;
    }
    // Covers that cannot be loaded come from the designs shipped with the
    // program, as videos do (the media cache knows that on its own).
    ImageLoader::setSharedFallback(&BundledCatalog::localFile);
    // The fallback is in place before the app can ask for a cover. Registering it touches no disk,
    // as localFile looks for the bundle's folder on each call.
    return applicationMain(argc, argv, options);
}
