; Start-up of the kJ4 family: stack, device set-up, then main.
        .include "vkr_regs.inc"

        .def    _vkr_start
        .ref    _vkr_devinit, _main

_vkr_start:
        ld      SPH, #HIGH(STACK_TOP)
        ld      SPL, #LOW(STACK_TOP)
        call    _vkr_devinit
        call    _main
        jr      $
