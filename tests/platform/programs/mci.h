// The card interface's registers (at 0x9C050000) and the command flags the card programs use,
// with the board's configuration control register they shut the board down through.
#pragma once

#define SYSREGS 0x9C010000UL
#define SYS_CFGCTRL (SYSREGS + 0xA4)
#define MCI 0x9C050000UL
#define MCIArgument (MCI + 0x08)
#define MCICommand (MCI + 0x0C)
#define MCIResponse(n) (MCI + 0x14 + 4 * (n))
#define MCIDataLength (MCI + 0x28)
#define MCIDataCtrl (MCI + 0x2C)
#define MCIStatus (MCI + 0x34)
#define MCIClear (MCI + 0x38)
#define MCIFIFO (MCI + 0x80)

#define RESPONSE 0x40
#define LONG 0x80
#define ENABLE 0x400
