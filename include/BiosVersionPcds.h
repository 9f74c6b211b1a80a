/** @file  Token numbers of the platform's dynamic PCDs that carry the maker's name, the BIOS
           version and the board id (PCD protocol, no token space). **/
#pragma once

#define PCD_TOKEN_BOARD_ID            274   // UINT16; 0 = unknown
#define PCD_TOKEN_BIOS_BUILD_TEXT     305   // pointer, UCS-2 "%04d" of the build number, 10 bytes
#define PCD_TOKEN_MANUFACTURER_TEXT   306   // pointer, UCS-2 maker's name
#define PCD_TOKEN_BIOS_MAJOR_VERSION  319   // UINT16
#define PCD_TOKEN_BIOS_MINOR_VERSION  320   // UINT16
#define PCD_TOKEN_BIOS_VERSION        347   // UINT32: major << 16 | minor << 8 | build

#define PCD_BIOS_BUILD_TEXT_SIZE      10    // bytes: four digits and a NUL
