/*
 * Decides from the raw arguments whether the headless command is wanted, then turns the argument
 * list into checked Options. ParseOptions stops at the first problem and hands back one text: the
 * help, or the error followed by the usage line and a pointer to --help. It prints nothing and
 * never exits, so the caller chooses the stream and the exit status from the ParseResult.
 * User-visible sentences go through Tr, so a translator has to be installed before parsing for
 * them to appear translated.
 */
#include "app/HeadlessOptions.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cmath>
#include <cstring>

namespace headless {

namespace {

const char* const kContext = "HeadlessRun";

// Free functions have no tr() of their own, so the lookup names its context explicitly; text
// without a translation comes back unchanged.
QString Tr(const char* pszText)
{
    return QCoreApplication::translate(kContext, pszText);
}

QString Usage()
{
    return QStringLiteral(
        "TarvoUpgradeTool --headless --images <folder> [--chip VQ7310|VQ7330|VQ7350] "
        "[--boards N] [--wait-ready <s>] [--auto-reset] [--erase-devinfo] [--json]");
}

QString ErrorText(const QString& strError)
{
    return strError + QLatin1Char('\n') + Tr("用法: %1").arg(Usage()) + QLatin1Char('\n') + Tr("用法说明: --help");
}

}  // namespace

// Reads plain argv, so it can run before any application object exists. Matching is exact and
// case-sensitive, and whatever follows "--" is not an option.
bool IsHeadlessCommand(int argc, char** argv)
{
    for (int i = 1; i < argc && argv[i]; ++i) {
        if (std::strcmp(argv[i], "--") == 0)
            return false;
        // The help is the headless command's: it needs no window either.
        if (std::strcmp(argv[i], "--headless") == 0 || std::strcmp(argv[i], "--help") == 0 ||
            std::strcmp(argv[i], "-h") == 0)
            return true;
    }
    return false;
}

int ChipIndexOfName(const QString& strName)
{
    // The position in this table is the chip index handed out: "vq7330" gives 1, an unlisted name
    // -1. Reordering the names changes the meaning of iChip.
    static const char* const kNames[] = {"VQ7310", "VQ7330", "VQ7350"};
    for (int i = 0; i < 3; ++i) {
        if (strName.compare(QLatin1String(kNames[i]), Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

ParseResult ParseOptions(const QStringList& lstArgs, Options& options, QString& strText)
{
    QCommandLineParser parser;
    // Makes -json mean --json instead of the bundled letters j, s, o and n.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(
        Tr("无界面烧写：检查镜像，等设备可烧写后一次启动烧写。退出时：0 成功，1 有设备失败，2 用法或设置错误"));
    const QCommandLineOption optHelp(QStringList{QStringLiteral("h"), QStringLiteral("help")}, Tr("显示帮助"));
    const QCommandLineOption optHeadless(QStringLiteral("headless"), Tr("无界面运行"));
    const QCommandLineOption optImages(QStringLiteral("images"), Tr("eMMC镜像文件夹(必须)"), Tr("文件夹"));
    const QCommandLineOption optChip(QStringLiteral("chip"),
                                     Tr("芯片类型: VQ7310, VQ7330 或 VQ7350 (不选时用设置文件中的)"), Tr("芯片"));
    const QCommandLineOption optBoards(QStringLiteral("boards"), Tr("N个设备可烧写时启动烧写 (1到10)"),
                                       QStringLiteral("N"));
    const QCommandLineOption optWait(
        QStringLiteral("wait-ready"),
        Tr("超过该s数无新设备可烧写时启动烧写(有--boards时则退出)，不选时%1").arg(kDefaultWaitReadySec),
        QStringLiteral("s"));
    const QCommandLineOption optAutoReset(QStringLiteral("auto-reset"), Tr("烧写完自动重启(退出UBoot模式)"));
    const QCommandLineOption optErase(QStringLiteral("erase-devinfo"),
                                      Tr("擦除Devinfo: 写入devinfo分区的镜像 (不选时不改板上的devinfo)"));
    const QCommandLineOption optJson(QStringLiteral("json"), Tr("输出JSON Lines"));
    for (const QCommandLineOption& opt :
         {optHelp, optHeadless, optImages, optChip, optBoards, optWait, optAutoReset, optErase, optJson})
        parser.addOption(opt);

    // parse() only reports failure, whereas process() would print and end the program itself.
    if (!parser.parse(lstArgs)) {
        strText = ErrorText(parser.errorText());
        return ParseResult::Error;
    }
    // Checked before the required options, so --help works without --images.
    if (parser.isSet(optHelp)) {
        // Qt's own first line names the program's path; ours names the options.
        QString strHelp = parser.helpText();
        // Without a newline indexOf gives -1, so zero characters are removed and the help stays
        // whole.
        strHelp.remove(0, strHelp.indexOf(QLatin1Char('\n')) + 1);
        strText = Tr("用法: %1").arg(Usage()) + QLatin1Char('\n') + strHelp;
        return ParseResult::Help;
    }
    if (!parser.positionalArguments().isEmpty()) {
        strText = ErrorText(Tr("无效的输入: %1").arg(parser.positionalArguments().join(QLatin1Char(' '))));
        return ParseResult::Error;
    }
    // An option given twice is a mistake in the script, not a choice.
    for (const QCommandLineOption& opt : {optImages, optChip, optBoards, optWait}) {
        // Only options with a value are checked; repeating a plain switch changes nothing.
        if (parser.values(opt).size() > 1) {
            strText = ErrorText(Tr("--%1 不能输入两次").arg(opt.names().first()));
            return ParseResult::Error;
        }
    }

    // Values are collected in a local copy, so the caller's options stay untouched on every error
    // or help return.
    Options parsed;
    parsed.strImages = parser.value(optImages);
    if (!parser.isSet(optImages) || parsed.strImages.isEmpty()) {
        strText = ErrorText(Tr("缺少 --images <文件夹>"));
        return ParseResult::Error;
    }
    if (parser.isSet(optChip)) {
        parsed.iChip = ChipIndexOfName(parser.value(optChip));
        if (parsed.iChip < 0) {
            strText = ErrorText(Tr("无效的芯片类型: %1 (VQ7310, VQ7330, VQ7350)").arg(parser.value(optChip)));
            return ParseResult::Error;
        }
    }
    if (parser.isSet(optBoards)) {
        bool bOk = false;
        const int iBoards = parser.value(optBoards).toInt(&bOk);
        if (!bOk || iBoards < 1 || iBoards > 10) {
            strText = ErrorText(Tr("--boards 须是1到10: %1").arg(parser.value(optBoards)));
            return ParseResult::Error;
        }
        parsed.iBoards = iBoards;
    }
    if (parser.isSet(optWait)) {
        bool bOk = false;
        const double fSec = parser.value(optWait).toDouble(&bOk);
        if (!bOk || !std::isfinite(fSec) || fSec <= 0 || fSec > kMaxWaitReadySec) {
            strText = ErrorText(
                Tr("--wait-ready 须是0以上、%1以下的s数 (0不可): %2").arg(kMaxWaitReadySec).arg(parser.value(optWait)));
            return ParseResult::Error;
        }
        // Seconds become whole milliseconds: 2.5 gives 2500. A tiny value such as 0.0004 rounds to
        // 0 and is raised to 1, so an accepted wait is never zero.
        parsed.llWaitReadyMs = static_cast<qint64>(std::llround(fSec * 1000.0));
        if (parsed.llWaitReadyMs < 1)
            parsed.llWaitReadyMs = 1;
    }
    parsed.bAutoReset = parser.isSet(optAutoReset);
    parsed.bEraseDevinfo = parser.isSet(optErase);
    parsed.bJson = parser.isSet(optJson);
    options = parsed;
    strText.clear();
    return ParseResult::Run;
}

}  // namespace headless
