/* Device set-up called before main: only what the chosen library modules need. */
#include <vkr.h>
#if defined(_VKR_PORT_USED)
#include <vkr_gpio.h>
#endif
#if defined(_VKR_UART_USED)
#include <vkr_uart.h>
#endif

void vkr_devinit(void)
{
#if defined(_VKR_PORTA)
    vkr_port_init(0, 0x00);
#endif
#if defined(_VKR_UART0)
    vkr_uart_init(12);
#endif
}
