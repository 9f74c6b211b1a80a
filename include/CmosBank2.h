/** @file  CMOS bank 2 (index port 0x72, data port 0x73): the fast-boot cells, the hot-key request
           cells, the bank-2 checksum over 0x10..0x5D, and the three helpers every driver uses for
           the bank (dxe/fast-boot/shared). Every bank-2 write goes through WriteCmosBank2, whose
           index decides whether the checksum is recomputed. **/
#pragma once
#include <UefiBaseType.h>

#define CMOS_BANK2_INDEX_PORT  0x72
#define CMOS_BANK2_DATA_PORT   0x73

// Fast-boot flags; bit 0 set: a fast boot is allowed at the next POST. Other bits are kept.
#define CMOS_FAST_BOOT_FLAGS   0x6B
#define FAST_BOOT_FLAG_ARMED   BIT0

// Hot-key request of Setup for the next POST: an auxiliary byte, the EFI scan code (0x0D, F3)
// and its companion byte. A non-zero scan code or companion forces a full boot.
#define CMOS_HOTKEY_REQUEST_AUX   0x6C
#define CMOS_HOTKEY_REQUEST_SCAN  0x6D
#define CMOS_HOTKEY_REQUEST_ARG   0x6E

// The 16-bit sum of bytes 0x10..0x5D, high byte first.
#define CMOS_BANK2_CHECKSUM_FIRST  0x10
#define CMOS_BANK2_CHECKSUM_LAST   0x5D
#define CMOS_BANK2_CHECKSUM_HIGH   0x5E
#define CMOS_BANK2_CHECKSUM_LOW    0x5F

/** The byte at bank-2 Index (0..0x7F). **/
UINT8
ReadCmosBank2 (
  IN UINT8  Index
  );

/**
  Writes *Value at bank-2 Index; when ChecksumIndex lies in 0x10..0x5D the checksum is then
  recomputed (UpdateCmosBank2Checksum). Every caller passes the same index twice. Nothing for a
  NULL Value.
**/
VOID
WriteCmosBank2 (
  IN UINT8        ChecksumIndex,
  IN CONST UINT8  *Value,
  IN UINT8        Index
  );

/**
  Sums bank-2 bytes 0x10..0x5D into a 16-bit value and writes its high byte to 0x5E and its low
  byte to 0x5F.
  @return  the low byte.
**/
UINT8
UpdateCmosBank2Checksum (
  VOID
  );
