// The card interface's registers (at 0x9C050000) and the command flags the card programs use,
// with the board's configuration control register they shut the board down through, and a
// command and the card's bring-up as they send them. The program defines read32 and write32 first
// (board.h does).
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

// A command to the card, its flags added to ENABLE: the first word of its response.
static inline uint32_t mci_command(unsigned index, uint32_t argument, unsigned flags)
{
    write32(MCIClear, 0x7FF);
    write32(MCIArgument, argument);
    write32(MCICommand, ENABLE | flags | index);
    return read32(MCIResponse(0));
}

// The card brought up as an SDHC card at address 1 and selected: in its transfer state.
static inline void mci_start_card(void)
{
    mci_command(0, 0, 0);
    mci_command(8, 0x1AA, RESPONSE);
    mci_command(55, 0, RESPONSE);
    mci_command(41, 0x40300000, RESPONSE);
    mci_command(2, 0, RESPONSE | LONG);
    mci_command(3, 0x10000, RESPONSE);
    mci_command(7, 0x10000, RESPONSE);
}
