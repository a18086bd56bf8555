// Prints the input that reaches the board's keyboard and mouse interfaces: each keyboard scan code
// byte as "key XX", each three-byte mouse packet (after turning the mouse's reporting on) as
// "mouse XX XX XX". Ends with 0 when the key Q is released (scan code set 2: F0 15). Between
// inputs it sleeps until the interfaces' receive interrupts (44 and 45), so that the run does not
// spin through the time between recorded events. Built with LCD it first shows a 640 x 480 frame
// on the colour LCD, so that the board window has a picture for the pointer to be over.
#include "board.h"

#define KMI0 0x9C060000UL // keyboard
#define KMI1 0x9C070000UL // mouse
#define KMISTAT 0x04
#define KMIDATA 0x08
#define RXFULL 0x10
#define TXEMPTY 0x40
#define KMI_ON 0x04
#define KMI_RXINTR 0x10

static int ready(uintptr_t kmi) { return (read32(kmi + KMISTAT) & RXFULL) != 0; }

static uint8_t receive(uintptr_t kmi)
{
    while (!ready(kmi))
        ;
    return (uint8_t)read32(kmi + KMIDATA);
}

static void send(uintptr_t kmi, uint8_t byte)
{
    while ((read32(kmi + KMISTAT) & TXEMPTY) == 0)
        ;
    write32(kmi + KMIDATA, byte);
}

int main(void)
{
    uart_enable();
#ifdef LCD
    write32(CLCD + 0x00, (640 / 16 - 1) << 2);
    write32(CLCD + 0x04, 480 - 1);
    write32(CLCD + 0x10, 0x80400000UL);          // the cores' 0x400000
    write32(CLCD + 0x18, 0x800 | 0x20 | (5 << 1) | 1); // power, TFT, 24 bits, enable
#endif
    write32(KMI0, KMI_ON | KMI_RXINTR);
    write32(KMI1, KMI_ON | KMI_RXINTR);
    wake_on_interrupt(44);
    wake_on_interrupt(45);
    send(KMI1, 0xF4); // data reporting on
    if (receive(KMI1) != 0xFA) {
        printf("mouse did not acknowledge\n");
        return 1;
    }
    printf("input ready\n");
    uint8_t packet[3];
    int have = 0, released = 0;
    for (;;) {
        sleep_until(ready(KMI0) || ready(KMI1));
        if (ready(KMI1)) {
            packet[have++] = receive(KMI1);
            if (have == 3) {
                printf("mouse %02x %02x %02x\n", packet[0], packet[1], packet[2]);
                have = 0;
            }
        }
        if (ready(KMI0)) {
            const uint8_t code = receive(KMI0);
            printf("key %02x\n", code);
            if (released && code == 0x15)
                return 0;
            released = code == 0xF0;
        }
    }
}
