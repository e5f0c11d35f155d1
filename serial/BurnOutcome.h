#pragma once

#include <QMetaType>
#include <QString>

// Why a board's burn ended as it did. The keys are stable: they are stored
// with every result and must never change meaning.
enum class FailReason : int
{
    None = 0,          // the burn succeeded
    UsbLost,           // the board's USB device went away during the run
    ConsoleLost,       // the board's console port went away (or hung up)
    TransferError,     // the board printed a transfer error marker
    Silence,           // console and USB both silent past the watchdog limit
    StartTimeout,      // no console output after the burn command
    RetriesExhausted,  // the board kept answering the burn command with its prompt
    WitnessDisagree,   // the console said done but the USB side did not serve every image
    UBootCannotBurn,   // the board's U-Boot does not know the burn command
    Quit,              // the run was ended (the tool quit) before the board reported
};

// The stable key of a reason: "ok", "usb_lost", "console_lost", ...
inline const char* FailReasonKey(FailReason eReason)
{
    switch (eReason) {
    case FailReason::None: return "ok";
    case FailReason::UsbLost: return "usb_lost";
    case FailReason::ConsoleLost: return "console_lost";
    case FailReason::TransferError: return "transfer_error";
    case FailReason::Silence: return "silence";
    case FailReason::StartTimeout: return "start_timeout";
    case FailReason::RetriesExhausted: return "retries_exhausted";
    case FailReason::WitnessDisagree: return "witness_disagree";
    case FailReason::UBootCannotBurn: return "uboot_cannot_burn";
    case FailReason::Quit: return "quit";
    }
    return "unknown";
}

// The reason key of a result: a failure without a known reason is "unknown".
inline const char* ResultReasonKey(bool bFailed, FailReason eReason)
{
    return bFailed && eReason == FailReason::None ? "unknown" : FailReasonKey(eReason);
}

// The outcome of one board's burn, emitted by its tracker right before the
// plain result signal, so that whoever records results gets the reason, the
// operator message that was shown and what the USB side served.
struct BurnOutcome
{
    QString strDevPath;  // the board's device path
    QString strComName;  // its console port
    bool bFailed = true;
    FailReason eReason = FailReason::None;
    QString strMessage;       // the operator message shown for the result
    quint64 ullUsbBytes = 0;  // payload bytes served to the board since its burn command
};

Q_DECLARE_METATYPE(BurnOutcome)
