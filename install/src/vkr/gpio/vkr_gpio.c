/* General-purpose ports: data-direction, output and input registers, four per port. */
#include <vkr_gpio.h>

#define PORT_REG(port, offset) (*(volatile unsigned char*)(0xFD0 + (port) * 4 + (offset)))

void vkr_port_init(unsigned char port, unsigned char directions)
{
    PORT_REG(port, 0) = directions;
}

void vkr_port_write(unsigned char port, unsigned char value)
{
    PORT_REG(port, 3) = value;
}

unsigned char vkr_port_read(unsigned char port)
{
    return PORT_REG(port, 2);
}
