// Echoes every frame of type 0x88B5 the virtio network device (0x9C150000, modern layout)
// receives back to its sender, addresses swapped, until one whose first payload byte is 0xFF; then
// prints on UART0 how many it echoed. It gives the device only four receive buffers, each handed
// back after its frame is echoed, so frames that come faster than it echoes find none free and
// must wait. It starts by printing "ready" and its address.
#include "board.h"

#include <string.h>

#define NET 0x9c150000UL
#define RX_BUFFERS 4
#define HEADER 12
#define FRAME 1536

#include "virtio.h"

static struct queue rxq, txq;
static uint8_t rxBuffers[RX_BUFFERS][HEADER + FRAME];
static uint8_t txBuffer[HEADER + FRAME];
static uint8_t mac[6];

// The buffer back to the device, and the device told.
static void postReceive(uint16_t id)
{
    rxq.desc[id] = (struct desc){(uintptr_t)rxBuffers[id], sizeof rxBuffers[id], 2, 0};
    virtio_post(&rxq, id);
    write32(NET + 0x50, 0);
}

static int start(void)
{
    if (!virtio_net_start(NET, 1u << 5, &rxq, &txq, mac)) // MAC
        return 0;
    for (uint16_t i = 0; i < RX_BUFFERS; ++i)
        postReceive(i);
    return (read32(NET + 0x70) & 0x40) == 0;
}

int main(void)
{
    uart_enable();
    if (!start()) {
        printf("no network device\n");
        return 1;
    }
    printf("ready %02x:%02x:%02x:%02x:%02x:%02x\n", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    unsigned echoed = 0;
    for (;;) {
        while (*(volatile uint16_t*)&rxq.used_idx == rxq.used_seen)
            (void)read32(NET + 0x60);
        fence();
        const unsigned slot = rxq.used_seen % QUEUE_NUM;
        const uint32_t id = rxq.used[2 * slot], len = rxq.used[2 * slot + 1];
        ++rxq.used_seen;
        if (read32(NET + 0x60) & 1)
            write32(NET + 0x64, 1);
        if (id >= RX_BUFFERS)
            continue;
        const uint8_t* frame = rxBuffers[id] + HEADER;
        const unsigned n = len > HEADER ? len - HEADER : 0;
        int stop = 0, echo = 0;
        if (n >= 15 && frame[12] == 0x88 && frame[13] == 0xB5) {
            stop = frame[14] == 0xFF;
            echo = !stop;
        }
        if (echo) {
            memset(txBuffer, 0, HEADER);
            memcpy(txBuffer + HEADER, frame + 6, 6);
            memcpy(txBuffer + HEADER + 6, mac, 6);
            memcpy(txBuffer + HEADER + 12, frame + 12, n - 12);
        }
        postReceive((uint16_t)id);
        if (stop)
            break;
        if (echo) {
            virtio_net_send_one(NET, &txq, txBuffer, HEADER + n);
            ++echoed;
        }
    }
    printf("echoed %u\n", echoed);
    return 0;
}
