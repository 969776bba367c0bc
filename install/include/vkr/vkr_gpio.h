/* Peripheral library: general-purpose ports. */
#ifndef VKR_GPIO_H
#define VKR_GPIO_H

#include "vkr.h"

/* Writes the port's direction register; writes and reads use separate output and input registers. */
void vkr_port_init(unsigned char port, unsigned char directions);
void vkr_port_write(unsigned char port, unsigned char value);
unsigned char vkr_port_read(unsigned char port);

#endif
