/** @file  OPT_SETTING: the codes of the electrical settings that training optimises and the power
           model weighs. Per-byte settings are applied byte by byte, per-channel ones once per
           channel; the DRAM-side codes are indices into the mode-register encodings. **/
#pragma once
#include <UefiBaseType.h>

typedef UINT8 OPT_SETTING;

#define OPT_TX_DRIVE                   0
#define OPT_TX_SLEW                    1
#define OPT_DATA_COMP_AUX              2
#define OPT_TX_EQUALIZATION            3
#define OPT_RX_ODT                     4
#define OPT_RX_EQUALIZATION            5
#define OPT_RX_TUNING_A                6
#define OPT_RX_TUNING_B                7
#define OPT_DRAM_RTT_WR_AND_NOM        8
#define OPT_DRAM_RTT_WR                9
#define OPT_DRAM_RTT_NOM               10
#define OPT_DRAM_RTT_NOM_OTHER_DIMM    11
#define OPT_DRAM_RTT_PARK              12
#define OPT_DRAM_RTT_PARK_OTHER_DIMM   13
#define OPT_ODT_GRID_PARK              14
#define OPT_ODT_GRID_WR_PARK           15
#define OPT_ODT_GRID_WR_NOM            16
#define OPT_DRAM_RON                   17
#define OPT_TX_DRIVE_FIELD_A           18
#define OPT_TX_DRIVE_FIELD_B           19
#define OPT_TX_DRIVE_FIELD_A_COARSE    20
#define OPT_TX_DRIVE_FIELD_B_COARSE    21
#define OPT_RX_ODT_FIELD_A             22
#define OPT_RX_ODT_FIELD_B             23
#define OPT_CMD_SLEW                   28
#define OPT_CMD_DRIVE                  31
#define OPT_CMD_MODE                   32
#define OPT_REAPPLY_EQUALIZATION       33
