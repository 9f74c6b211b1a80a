/** @file  HSIO lane programming before memory: the per-stepping PHY tables, the lane-owner test of
           a table row, the table-version check against the ME, the lane fix-ups and the PCIe
           de-emphasis. **/
#pragma once
#include <PiPei.h>
#include <SiliconPolicy.h>

// One row of an HSIO table: a 32-bit PCR write on a PHY port.
typedef struct {
  UINT8   PhyPort;       // +0
  UINT8   Reserved1[3];  // +1
  UINT32  Value;         // +4
  UINT16  Offset;        // +8
  UINT8   LaneOwner;     // +10 owner code a per-lane row needs
  UINT8   Reserved11;    // +11
} HSIO_TABLE_ROW;
static_assert (sizeof (HSIO_TABLE_ROW) == 12, "HSIO rows are 12 bytes");
static_assert (OFFSET_OF (HSIO_TABLE_ROW, Value) == 4, "value at +4");
static_assert (OFFSET_OF (HSIO_TABLE_ROW, Offset) == 8, "offset at +8");
static_assert (OFFSET_OF (HSIO_TABLE_ROW, LaneOwner) == 10, "lane owner at +10");

typedef struct {
  CONST HSIO_TABLE_ROW  *Rows;
  UINT16                RowCount;
  UINT16                Version;
} HSIO_TABLE;

extern CONST HSIO_TABLE_ROW  mHsioTableHGen1A[136];
extern CONST HSIO_TABLE_ROW  mHsioTableHGen1B[157];
extern CONST HSIO_TABLE_ROW  mHsioTableLpGen1A[109];
extern CONST HSIO_TABLE_ROW  mHsioTableLpGen1B[120];
extern CONST HSIO_TABLE_ROW  mHsioTableHGen2[182];

/** The table of this PCH's stepping; FALSE when the stepping has none. **/
BOOLEAN    GetHsioTable (OUT HSIO_TABLE *Table);
BOOLEAN    CheckHsioLaneOwner (IN UINT8 Pid, IN UINT8 Code, IN UINT8 Series, IN UINT32 Los1, IN UINT32 Los2,
                               IN UINT32 Los3, IN UINT32 Los4);
EFI_STATUS CheckHsioTableVersion (VOID);
VOID       ProgramHsioTable (VOID);
VOID       ProgramHsioLaneFixups (VOID);
VOID       ProgramPcieLaneFixups (VOID);
VOID       ProgramPcieDeEmphasis (IN CONFIG_BLOCK_TABLE *Policy);
VOID       ProgramHsioLaneOverrides (IN CONFIG_BLOCK_TABLE *Policy);

// The ME's view of the HSIO table version (Part of the ME messages; EFI_NOT_FOUND without them).
EFI_STATUS GetHsioVersionFromMe (OUT UINT16 *Version);
