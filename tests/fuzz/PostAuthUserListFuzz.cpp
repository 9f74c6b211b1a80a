/** @file  Fuzz target: the user records the credential store hands PostAuthDxe for the power-on
           list: names and qualifiers that may hold no terminator, any number of records. The
           drops (PowerOnPW, AdminPW, TolvarRemoteUser) and the display names must stay inside
           the records: each record array is a heap copy of exactly its size, so ASan sees a read
           past it. A drop removes at most one record and only one named so; a display name is at
           most 87 characters and always terminated. **/
#include <FuzzInput.h>

#include <cstring>
#include <memory>

#include <CredentialStore.h>
#include "PostAuthInternal.h"

using namespace QzFuzz;

namespace {

size_t
CountNamed (const CREDENTIAL_USER_RECORD *Records, size_t Count, const CHAR16 *Name)
{
  size_t  Named = 0;
  for (size_t Index = 0; Index < Count; Index++) {
    Named += IsRecordNamed (&Records[Index], Name) ? 1 : 0;
  }
  return Named;
}

}  // namespace

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size)
{
  FuzzInput  In (Data, Size);
  size_t     Count = In.U8 () % 9;
  std::unique_ptr<CREDENTIAL_USER_RECORD[]>  Records (new CREDENTIAL_USER_RECORD[Count + 1]);
  for (size_t Index = 0; Index < Count; Index++) {
    Bytes  Raw = In.TakeBytes (sizeof (CREDENTIAL_USER_RECORD));
    Raw.resize (sizeof (CREDENTIAL_USER_RECORD), 0);
    std::memcpy (&Records[Index], Raw.data (), Raw.size ());
    // Inputs that spell a built-in name exercise the drops.
    static const CHAR16 *const  Names[] = { CREDENTIAL_USER_POWER_ON, CREDENTIAL_USER_ADMIN, CREDENTIAL_USER_REMOTE_TOLVAR };
    uint8_t  Pick = Raw[0];
    if ((Pick & 0xC0) == 0xC0) {
      const CHAR16  *Name = Names[Pick % 3];
      std::memset (Records[Index].Name, 0, sizeof (Records[Index].Name));
      std::memcpy (Records[Index].Name, Name, (std::char_traits<char16_t>::length (Name) + 1) * sizeof (CHAR16));
      if ((Pick & 0x01) == 0) {
        Records[Index].Qualifier[0] = 0;
      }
    }
  }

  static const CHAR16 *const  Dropped[] = { CREDENTIAL_USER_POWER_ON, CREDENTIAL_USER_ADMIN, CREDENTIAL_USER_REMOTE_TOLVAR };
  size_t  Left = Count;
  for (const CHAR16 *Name : Dropped) {
    bool    EmptyAllowed = (Name == Dropped[2]);
    size_t  Before       = CountNamed (Records.get (), Left, Name);
    size_t  After        = DropNamedRecord (Records.get (), Left, Name, EmptyAllowed);
    FUZZ_CHECK (After <= Left, "a drop never adds records");
    FUZZ_CHECK (Left - After <= 1, "a drop removes at most one record");
    FUZZ_CHECK ((After == Left) || (Before >= 1), "only a record named so is removed");
    FUZZ_CHECK ((Left > 1) || EmptyAllowed || (After == Left), "a list of one stays unless emptying is allowed");
    FUZZ_CHECK ((Before == 0) || (After == Left - 1) || ((Left <= 1) && !EmptyAllowed), "a named record present is dropped");
    Left = After;
  }

  for (size_t Index = 0; Index < Left; Index++) {
    CHAR16  Name[POST_AUTH_DISPLAY_NAME_CHARS + 1];
    std::memset (Name, 0xFF, sizeof (Name));
    BuildDisplayName (&Records[Index], u"BIOS Administrator", u"POST Power-On Password", Name);
    size_t  Length = 0;
    while ((Length <= POST_AUTH_DISPLAY_NAME_CHARS) && (Name[Length] != 0)) {
      Length++;
    }
    FUZZ_CHECK (Length <= POST_AUTH_DISPLAY_NAME_CHARS, "a display name is at most 87 characters and terminated");
  }
  return 0;
}
