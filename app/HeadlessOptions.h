#pragma once

#include <QString>
#include <QStringList>

// The command line of a run without a window:
//
//   TarvoUpgradeTool --headless --images <folder> [--chip VQ7310|VQ7330|VQ7350]
//       [--boards N] [--wait-ready <s>] [--auto-reset] [--erase-devinfo] [--json]
namespace headless {

// Exit status of a headless run.
enum ExitStatus
{
    kExitAllGood = 0,      // every board of the run succeeded
    kExitBoardFailed = 1,  // a board of the run failed (or the run was ended before it finished)
    kExitSetupError = 2,   // a usage or set-up error; nothing was burned
};

// Seconds without a new ready board after which the run starts (or, with no
// board ready, gives up).
constexpr double kDefaultWaitReadySec = 30.0;
constexpr double kMaxWaitReadySec = 24 * 3600.0;

struct Options
{
    QString strImages;  // the operator's eMMC image folder
    int iChip = -1;     // chip index 0..2; -1 takes the one of the settings file
    int iBoards = 0;    // start once this many boards are ready; 0: when the wait passes
    qint64 llWaitReadyMs = static_cast<qint64>(kDefaultWaitReadySec * 1000);
    bool bAutoReset = false;     // reset each board after its burn (it leaves U-Boot)
    bool bEraseDevinfo = false;  // burn the devinfo partition's image too
    bool bJson = false;          // JSON Lines even on a terminal
};

// Whether the arguments ask for a headless run, or for the help: "--headless",
// "--help" or "-h" among them (before a "--" that ends the options).
bool IsHeadlessCommand(int argc, char** argv);

enum class ParseResult
{
    Run,    // the options are in Options
    Help,   // print the text (stdout) and exit with kExitAllGood
    Error,  // print the text (stderr) and exit with kExitSetupError
};

// Parses the arguments (program name first). strText is the help text or the
// error message with a hint at --help.
ParseResult ParseOptions(const QStringList& lstArgs, Options& options, QString& strText);

// The chip index of a chip type name (VQ7310, VQ7330, VQ7350, any case); -1
// for anything else.
int ChipIndexOfName(const QString& strName);

}  // namespace headless
