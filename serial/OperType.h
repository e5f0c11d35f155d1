#pragma once

// What a board is asked to do; the code travels with the monitor's
// WriteDevCmd and SendBurnCmd, the trackers' requests and the run
// controller's WriteDevs.
enum OperType
{
    OPER_BURN = 0,   // "l2emmc eMMCimg": write the staged image set to eMMC
    OPER_RESET = 1,  // "reset": leave U-Boot by resetting the board
};
