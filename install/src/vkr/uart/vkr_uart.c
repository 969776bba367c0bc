/* Uart 0: polled transmit and receive. */
#include <vkr_uart.h>

#define U0D     (*(volatile unsigned char*)0xF40)
#define U0STAT0 (*(volatile unsigned char*)0xF41)
#define U0CTL0  (*(volatile unsigned char*)0xF42)
#define U0BRH   (*(volatile unsigned char*)0xF46)
#define U0BRL   (*(volatile unsigned char*)0xF47)

void vkr_uart_init(unsigned int baudDivisor)
{
    U0BRH = (unsigned char)(baudDivisor >> 8);
    U0BRL = (unsigned char)baudDivisor;
    U0CTL0 = 0xC0; /* transmit and receive on */
}

void vkr_uart_putc(char c)
{
    /* Spins until status bit 0x04 is set, with no timeout, before loading the data register. */
    while ((U0STAT0 & 0x04) == 0) {
    }
    U0D = (unsigned char)c;
}

char vkr_uart_getc(void)
{
    /* Spins the same way on status bit 0x80, then reads the byte from that same data register. */
    while ((U0STAT0 & 0x80) == 0) {
    }
    return (char)U0D;
}
