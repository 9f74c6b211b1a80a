/** @file  Fuzz target: SetupFormsDxe's two SMM requests over fuzzed replies (the handler's status
           word, the jumper answer and a rewritten message length) and fuzzed factory texts. The
           caller gets the handler's status and its own Text pointer back, the jumper answer is
           the reply's byte, and every region the requests took is released. One POST serves all
           inputs: the SMM communication protocol is cached by the region library. **/
#include <FuzzDxePlatform.h>
#include <HostServices.h>
#include <string>

#include "SetupFormsInternal.h"
#include <SmmRegion.h>

using namespace QzFuzz;

namespace {

struct REPLY {
  UINT64  Status;
  UINT8   Answer;
  UINTN   Length;
  bool    Seen;
};
REPLY  mReply;

void
RegisterHandlers ()
{
  QzHost::HostSmm ().RegisterHandler (gFactoryDataSmmGuid, [] (uint8_t *Data, UINTN *Length, UINTN) -> EFI_STATUS {
    mReply.Seen = true;
    FUZZ_CHECK (*Length == sizeof (FACTORY_DATA_SMM_REQUEST), "factory message length");
    std::memcpy (Data + 16, &mReply.Status, 8);
    *Length = mReply.Length % (sizeof (FACTORY_DATA_SMM_REQUEST) + 1);
    return EFI_SUCCESS;
  });
  QzHost::HostSmm ().RegisterHandler (gPasswordJumperSmmGuid, [] (uint8_t *Data, UINTN *Length, UINTN) -> EFI_STATUS {
    mReply.Seen = true;
    FUZZ_CHECK (*Length == sizeof (PASSWORD_JUMPER_SMM_REQUEST), "jumper message length");
    Data[1] = mReply.Answer;
    *Length = mReply.Length % (sizeof (PASSWORD_JUMPER_SMM_REQUEST) + 1);
    return EFI_SUCCESS;
  });
}

}  // namespace

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size)
{
  static bool  Registered = false;
  if (!Registered) {
    RegisterHandlers ();
    Registered = true;
  }
  DxeInput   Input = BeginDxeInput ();
  FuzzInput  In (Data, Size);
  mReply        = REPLY ();
  mReply.Status = In.U64 ();
  mReply.Answer = In.U8 ();
  mReply.Length = In.U8 ();

  if (In.Bool ()) {
    UINT8  Jumper[2] = { (UINT8)(In.U8 () & 1), 0x5A };
    QueryPasswordJumper (Jumper);
    FUZZ_CHECK (!mReply.Seen || (Jumper[1] == mReply.Answer), "jumper answer not the reply's");
  } else {
    Bytes   Raw  = In.Rest ();
    CHAR16  *Text = BoundedTextCopy (Raw.data (), Raw.size () & ~(size_t)1);
    FUZZ_CHECK (Text != nullptr, "no pool");
    FACTORY_DATA_SMM_REQUEST  Request = { mReply.Answer % 3u, (UINT64)(UINTN)Text, EFI_INVALID_PARAMETER };
    EFI_STATUS                Status  = SendFactoryDataRequest (&Request);
    FUZZ_CHECK (Request.Text == (UINT64)(UINTN)Text, "caller's Text not restored");
    FUZZ_CHECK (!mReply.Seen || ((Status == (EFI_STATUS)mReply.Status) && (Request.Status == mReply.Status)),
                "status not the handler's");
    FreePool (Text);
  }
  // Every region is back: free and unmarked, for the next request.
  const UINT8  *Table = (const UINT8 *)QzHost::HostSmmRegionTable ();
  UINT32       Entries, Stride;
  FUZZ_CHECK (Table != nullptr, "no region table");
  std::memcpy (&Entries, Table + 4, 4);
  std::memcpy (&Stride, Table + 8, 4);
  for (UINT32 Index = 1; Index < Entries; Index++) {
    UINT32  Type;
    UINT64  Attribute;
    std::memcpy (&Type, Table + 16 + Index * Stride, 4);
    std::memcpy (&Attribute, Table + 16 + Index * Stride + 32, 8);
    FUZZ_CHECK ((Type == EfiConventionalMemory) && (Attribute == 0), "region " + std::to_string (Index) + " left taken");
  }
  return 0;
}
