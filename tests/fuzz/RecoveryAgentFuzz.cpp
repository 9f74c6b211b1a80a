/** @file  Fuzz target: what RecoveryAgentDxe takes from outside. The first byte picks the part:
             even: the OS-recovery SMM handler's reply (its status, the data size it reports, the
                   bytes it writes into the data block, byte 37 included) to the token fetch, a
                   status message and a bare command whose data buffer is exact-size;
             odd:  HexTextToByteArray over a text and an output buffer of the input's size.
           A reply never makes the sender write past the caller's buffer (the pool is exact-size),
           a token is taken only from a reply of the sent size, and the hex decoding matches a
           decoder written here from the rule. **/
#include <FuzzDxePlatform.h>
#include <HostServices.h>
#include <HostStandardDoubles.h>
#include <BaseMemoryLib.h>
#include <MemoryAllocationLib.h>
#include <RecoveryAgentInternal.h>
#include <RecoverySessionToken.h>

using namespace QzFuzz;

namespace {

struct REPLY {
  UINT64  Status;
  UINT32  DataSize;
  Bytes   Data;
};
REPLY  mReply;

void RegisterHandler ()
{
  QzHost::HostSmm ().RegisterHandler (gOsRecoverySmmMessageGuid, [] (uint8_t *Body, UINTN *Length, UINTN) -> EFI_STATUS {
    if (*Length < SMM_COMMAND_BODY_SIZE) {
      return EFI_SUCCESS;
    }
    UINT64  Address;
    UINT32  Sent;
    std::memcpy (&Address, Body, 8);
    std::memcpy (&Sent, Body + 8, 4);
    if ((Address != 0) && !mReply.Data.empty () && QzHost::HostInCommunicationRegion (Address, Sent)) {
      std::memcpy ((uint8_t *)(uintptr_t)Address, mReply.Data.data (), std::min<size_t> (mReply.Data.size (), Sent));
    }
    std::memcpy (Body + 8, &mReply.DataSize, 4);
    std::memcpy (Body + 16, &mReply.Status, 8);
    return EFI_SUCCESS;
  });
}

// The handler's statuses that matter most, else any word.
UINT64 PickStatus (FuzzInput &In)
{
  static const UINT64  kStatuses[] = { EFI_SUCCESS, EFI_BUFFER_TOO_SMALL, EFI_NOT_FOUND, EFI_ACCESS_DENIED };
  UINT8                Pick        = In.U8 ();
  return (Pick < 4 * 60) ? kStatuses[Pick % 4] : In.U64 ();
}

void FuzzSmmReply (FuzzInput &In)
{
  StartDxePost (nullptr, RegisterHandler);
  mFullBootMarkerAbsent = FALSE;
  mReply.Status         = PickStatus (In);
  UINT8  SizeKind       = In.U8 ();
  mReply.DataSize       = (SizeKind < 128) ? 39 : ((SizeKind < 192) ? In.U8 () : In.U32 ());
  mReply.Data           = In.TakeBytes (39);
  UINT32 Caller         = 1 + In.U8 () % 64;

  RECOVERY_SESSION_TOKEN  Before = mSessionToken;
  EFI_STATUS              Status = FetchSessionToken ();
  if (!EFI_ERROR (Status)) {
    FUZZ_CHECK (mReply.DataSize == 39, "a token taken from a reply of another size");
    FUZZ_CHECK (mReply.Data.empty () ||
                (std::memcmp (mSessionToken.Bytes, mReply.Data.data (), std::min<size_t> (32, mReply.Data.size ())) == 0),
                "the token is not the reply's");
  } else {
    FUZZ_CHECK (std::memcmp (&Before, &mSessionToken, sizeof (Before)) == 0, "a failed fetch changed the token");
  }

  try {
    SendRecoverySmmMessage (OS_RECOVERY_SMM_STARTED, mSessionToken.Bytes, 2);
  } catch (const QzHost::SystemResetEscape &Reset) {
    FUZZ_CHECK ((mReply.Status == EFI_SUCCESS) && (mReply.Data.size () > 37) && (mReply.Data[37] != 0),
                "a reset without a successful reply asking for it");
    return;
  }

  // A bare command into an exact-size buffer: what comes back never passes it.
  UINT8   *Buffer = (UINT8 *)AllocateZeroPool (Caller);
  UINT32  Size    = Caller;
  Status = SendSmmCommand (&gOsRecoverySmmMessageGuid, OS_RECOVERY_SMM_FINISHED, Buffer, &Size);
  if (!EFI_ERROR (Status) || (Status == EFI_BUFFER_TOO_SMALL)) {
    FUZZ_CHECK (Size == mReply.DataSize, "the size reported is not the handler's");
  } else {
    FUZZ_CHECK (Size == Caller, "a failed command changed the size");
  }
  FreePool (Buffer);
}

void FuzzHexText (FuzzInput &In)
{
  StartDxePost ();
  UINTN   OutSize = In.U8 () % 40;
  Bytes   Raw     = In.Rest ();
  size_t  Chars   = Raw.size () / 2;
  auto    *Text   = (CHAR16 *)AllocateZeroPool ((Chars + 1) * sizeof (CHAR16));
  if (Chars > 0) {
    std::memcpy (Text, Raw.data (), Chars * sizeof (CHAR16));
  }
  auto    *Out    = (UINT8 *)AllocateZeroPool (OutSize == 0 ? 1 : OutSize);

  // The rule: the leading hexadecimal digits, two to a byte, high nibble first.
  Bytes   Expected;
  for (size_t Index = 0; Index < Chars; Index++) {
    CHAR16  C = Text[Index];
    int     V = ((C >= u'0') && (C <= u'9')) ? C - u'0' : ((C >= u'a') && (C <= u'f')) ? C - u'a' + 10
              : ((C >= u'A') && (C <= u'F')) ? C - u'A' + 10 : -1;
    if (V < 0) {
      break;
    }
    if ((Index % 2) == 0) {
      Expected.push_back ((UINT8)(V << 4));
    } else {
      Expected.back () |= (UINT8)V;
    }
  }

  UINTN       Size   = OutSize;
  EFI_STATUS  Status = HexTextToByteArray (Out, &Size, Text);
  if (Expected.size () > OutSize) {
    FUZZ_CHECK (Status == EFI_BUFFER_TOO_SMALL, "a short buffer was not refused");
    FUZZ_CHECK (Size == Expected.size (), "the size needed is wrong");
  } else {
    FUZZ_CHECK (Status == EFI_SUCCESS, "a text that fits was refused");
    FUZZ_CHECK (Size == Expected.size (), "the byte count is wrong");
    FUZZ_CHECK (Expected.empty () || (std::memcmp (Out, Expected.data (), Expected.size ()) == 0),
                "the bytes differ from the rule");
  }
  FreePool (Out);
  FreePool (Text);
}

}  // namespace

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size)
{
  FuzzInput  In (Data, Size);
  if ((In.U8 () & 1) == 0) {
    FuzzSmmReply (In);
  } else {
    FuzzHexText (In);
  }
  return 0;
}
