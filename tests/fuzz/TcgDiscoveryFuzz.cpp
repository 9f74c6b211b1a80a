/** @file  Fuzz target: the TCG protocol list and Level 0 discovery a drive sends. The response
           lies in a buffer of exactly its size, so a read past what the drive sent is caught; a
           parse that succeeds reports a base ComID only with an SSC descriptor, and a response
           whose header length runs past the data is refused. **/
#include <FuzzInput.h>
#include <TcgStorageDiscovery.h>

using namespace QzFuzz;

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size)
{
  FuzzInput  Input (Data, Size);
  Bytes      List   = Input.Field (TCG_PROTOCOL_LIST_BUFFER_SIZE);
  Bytes      Level0 = Input.Rest ();

  BOOLEAN  HasProtocol1 = FALSE;
  if (TcgParseProtocolList (List.data (), List.size (), &HasProtocol1) == EFI_SUCCESS) {
    FUZZ_CHECK (List.size () >= 8, "a list shorter than its header was accepted");
  }

  TCG_SUPPORTED_ATTRIBUTES  Attributes {};
  TCG_LOCKING_FEATURE       Locking {};
  if (TcgParseLevel0Discovery (Level0.data (), Level0.size (), &Attributes, &Locking) == EFI_SUCCESS) {
    FUZZ_CHECK (Level0.size () >= TCG_LEVEL0_HEADER_SIZE, "a response shorter than its header was accepted");
    uint64_t  Total = ((uint64_t)Level0[0] << 24 | (uint64_t)Level0[1] << 16 | (uint64_t)Level0[2] << 8 | Level0[3]) + 4;
    FUZZ_CHECK (Total <= Level0.size (), "a header length past the data was accepted");
    bool  Ssc = Attributes.OpalSsc1 || Attributes.OpalSsc2 || Attributes.Opalite || Attributes.PyriteSsc1 ||
                Attributes.PyriteSsc2;
    FUZZ_CHECK (Ssc || (Attributes.BaseComId == 0), "a base ComID without an SSC descriptor");
    FUZZ_CHECK (Locking.Present || !(Locking.LockingSupported || Locking.LockingEnabled), "locking bits without a descriptor");
  }
  return 0;
}
