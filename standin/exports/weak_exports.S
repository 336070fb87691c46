/* Every name of the stand-in's tables (KM_STANDIN_TABLES, comma separated) as an exported weak
 * function that returns 0. A definition written by hand in the same library takes its place, so a
 * stand-in implements only the names something calls and still exports the whole list.
 * KM_STANDIN_EXCLUDE leaves one name out (test libraries that lack a name). */

#ifndef KM_STANDIN_EXCLUDE
#define KM_STANDIN_EXCLUDE km_standin_nothing_left_out
#endif

    .text

    .macro km_standin_row table, name
    .irp wanted, KM_STANDIN_TABLES
    .ifc \table, \wanted
    .ifnc \name, KM_STANDIN_EXCLUDE
    .weak \name
    .type \name, @function
    .p2align 4
\name:
    xorl %eax, %eax
    xorl %edx, %edx
    pxor %xmm0, %xmm0
    ret
    .size \name, . - \name
    .endif
    .endif
    .endr
    .endm

#define KM_API_NAME(table, name) km_standin_row table, name;
#define KM_API_FN(table, name, ret, params) km_standin_row table, name;
#include "api/outside_api.def"

    .section .note.GNU-stack, "", @progbits
