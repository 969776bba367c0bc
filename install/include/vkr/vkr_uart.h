/* Peripheral library: uart. */
#ifndef VKR_UART_H
#define VKR_UART_H

#include "vkr.h"

/* Splits the divisor into its high and low register bytes. */
void vkr_uart_init(unsigned int baudDivisor);
void vkr_uart_putc(char c);
char vkr_uart_getc(void);

#endif
