/** @file  POST codes: 16-bit progress codes shown on the POST-code display, high byte first. **/
#include "SiliconInitPeiInternal.h"
#include <HwAccess.h>

#define POST_CODE_PORT_HIGH  0x81
#define POST_CODE_PORT_LOW   0x80

/** Writes Code: the high byte to port 0x81, then the low byte to port 0x80 (which latches both). **/
VOID
PostCode (
  IN UINT16  Code
  )
{
  IoWrite8 (POST_CODE_PORT_HIGH, (UINT8)(Code >> 8));
  IoWrite8 (POST_CODE_PORT_LOW, (UINT8)Code);
}
