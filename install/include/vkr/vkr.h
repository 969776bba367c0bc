/* Peripheral library of the kJ4 family: device set-up. */
#ifndef VKR_H
#define VKR_H

void vkr_devinit(void);

#endif
