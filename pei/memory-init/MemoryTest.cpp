/** @file  The controller's memory test run: start the test engine and wait for its verdict.
           Owns no state. **/
#include "MemoryInitInternal.h"

#define MC_TEST_START   0x4800
#define MC_TEST_STATUS  0x4804

/**
  Runs the test engine on the channels of ChannelMask (bit c = channel c).

  @retval 0                             every selected channel passed.
  @retval MEM_STATUS_TIMEOUT            a selected channel did not finish in 20,000 ms.
  @retval MEM_STATUS_MEMORY_TEST_ERROR  a selected channel reported errors.
**/
UINT32
RunMemoryTest (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                ChannelMask
  )
{
  MEMORY_PLATFORM_CALL_TABLE  *Table = Context->Inputs.CallTable;
  UINT32                      Done   = (UINT32)(ChannelMask & 3) << 16;
  UINT32                      Status;
  UINT64                      Start;

  ResetDdrIo (Context);
  McWrite32 (Context, MC_TEST_START, 5);
  Start = Table->GetTimeStamp (Context);
  for ( ; ; ) {
    Status = McRead32 (Context, MC_TEST_STATUS);
    if ((Status & Done) == Done) {
      break;
    }
    if (Table->GetTimeStamp (Context) - Start >= MEM_TEST_POLL_LIMIT_MS) {
      return MEM_STATUS_TIMEOUT;
    }
  }
  return ((Status & ChannelMask & 3) != 0) ? MEM_STATUS_MEMORY_TEST_ERROR : 0;
}
