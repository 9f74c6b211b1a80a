/** @file  Fuzz target: what RecoveryAgentDxe's recovery run takes from outside. The first byte
           picks the part:
             0: the "agent_version=" search over an exact-size buffer without a terminator,
                against a reference written here from the rule;
             1: the file lines of a manifest as staging walks them: the exact-size bytes as
                terminated UCS-2 text, line by line from the first LF through ParseManifestLine
                (on the POSIX regex double); every entry must lie inside the text;
             2: the 320-byte provisioning record, its three string pointers NULL or fuzzed
                strings, into the run's ASCII provisioning;
             3: candidates of fuzzed manifests into the four-slot list, which must stay ordered. **/
#include <FuzzDxePlatform.h>
#include <MemoryAllocationLib.h>
#include <RecoveryRun.h>
#define RECOVERY_NO_CRYPTO_DOUBLE
#include <RecoveryRunDoubles.h>

#include <cstdlib>
#include <cstring>
#include <string>

using namespace QzFuzz;

namespace {

UINT16 ReferenceVersion (const Bytes &Text)
{
  static const std::string  Key = "agent_version=";
  std::string               S (Text.begin (), Text.end ());
  size_t                    At = S.find (Key);
  UINT16                    V  = 0;
  if (At == std::string::npos) {
    return 0;
  }
  for (size_t I = At + Key.size (); (I < S.size ()) && (I < At + Key.size () + 5) && (S[I] >= '0') && (S[I] <= '9'); I++) {
    V = (UINT16)(V * 10 + (S[I] - '0'));
  }
  return V;
}

CHAR8 *ExactCopy (const Bytes &Text)
{
  CHAR8  *Copy = (CHAR8 *)AllocatePool (Text.empty () ? 1 : Text.size ());
  if (!Text.empty ()) {
    memcpy (Copy, Text.data (), Text.size ());
  }
  return Copy;
}

void FuzzVersion (FuzzInput &In)
{
  Bytes  Text = In.Rest ();
  CHAR8  *Copy = ExactCopy (Text);
  if (ManifestAgentVersion (Copy, Text.size ()) != ReferenceVersion (Text)) {
    abort ();
  }
  FreePool (Copy);
}

void FuzzLines (FuzzInput &In)
{
  Bytes                 Text = In.Rest ();
  std::u16string        Wide;
  for (uint8_t C : Text) {
    Wide.push_back (C);
  }
  size_t  Lf = Wide.find (u'\n');
  if (Lf == std::u16string::npos) {
    return;
  }
  // Terminated at the first NUL as the run's copy is.
  size_t  End = Wide.find (u'\0');
  End = (End == std::u16string::npos) ? Wide.size () : End;
  CHAR16  *Pool = (CHAR16 *)AllocateCopyPool ((Wide.size () + 1) * sizeof (CHAR16), Wide.c_str ());
  for (size_t At = Lf + 1; At <= End;) {
    RECOVERY_MANIFEST_ENTRY  Entry;
    UINTN                    Consumed = 0;
    EFI_STATUS               Status   = ParseManifestLine (Pool + At, &Entry, &Consumed);
    if (EFI_ERROR (Status)) {
      if (Entry.Path != nullptr) {
        abort ();
      }
      break;
    }
    // An entry begins at the cursor and lies inside the text; its path is a copy.
    if ((Consumed == 0) || (At + Consumed > End) || (Entry.Path == nullptr) || (std::char_traits<char16_t>::length ((char16_t *)Entry.Path) >= Consumed)) {
      abort ();
    }
    FreePool (Entry.Path);
    At += Consumed;
  }
  FreePool (Pool);
}

void FuzzProvisioning (FuzzInput &In)
{
  UINT8  Record[RECOVERY_PROVISIONING_RECORD_SIZE];
  Bytes  Raw = In.TakeBytes (sizeof (Record));
  memset (Record, 0, sizeof (Record));
  if (!Raw.empty ()) {
    memcpy (Record, Raw.data (), Raw.size ());
  }
  static const UINTN  Offsets[3] = { RECOVERY_PROVISIONING_USER_OFFSET, RECOVERY_PROVISIONING_PASS_OFFSET,
                                     RECOVERY_PROVISIONING_URL_OFFSET };
  size_t  Lengths[3] = {};
  for (int I = 0; I < 3; I++) {
    CHAR16  *Text = nullptr;
    if (In.Bool ()) {
      Bytes  Field = In.Field (512);
      std::u16string  W;
      for (size_t K = 0; K + 1 < Field.size (); K += 2) {
        char16_t  C = (char16_t)(Field[K] | (Field[K + 1] << 8));
        if (C == 0) {
          break;
        }
        W.push_back (C);
      }
      Lengths[I] = W.size ();
      Text = (CHAR16 *)AllocateCopyPool ((W.size () + 1) * sizeof (CHAR16), W.c_str ());
    }
    memcpy (Record + Offsets[I], &Text, sizeof (Text));
  }
  RECOVERY_PROVISIONING  Prov;
  if (ConvertProvisioningRecord (Record, &Prov) != EFI_SUCCESS) {
    abort ();
  }
  CHAR8  *Strings[3] = { Prov.UserName, Prov.Password, Prov.Url };
  for (int I = 0; I < 3; I++) {
    if ((Strings[I] != nullptr) && (strlen (Strings[I]) != Lengths[I])) {
      abort ();
    }
  }
  if (memcmp (Prov.PublicKey, Record + RECOVERY_PROVISIONING_KEY_OFFSET, RECOVERY_PUBLIC_KEY_SIZE) != 0) {
    abort ();
  }
  FreeProvisioning (&Prov);
}

void FuzzCandidates (FuzzInput &In)
{
  while (!In.Empty ()) {
    Bytes  Text = In.Field (64);
    CHAR8  *Copy = ExactCopy (Text);
    if (EFI_ERROR (InsertManifestCandidate (Copy, Text.size (), In.U8 (), nullptr, 0))) {
      FreePool (Copy);
    }
  }
  UINT32  Previous = 0x10000;
  for (RECOVERY_MANIFEST_CANDIDATE *C = nullptr; !EFI_ERROR (NextManifestCandidate (&C));) {
    if ((C->AgentVersion > Previous) || (C->ManifestSize < RECOVERY_MANIFEST_MIN_SIZE)) {
      abort ();
    }
    Previous = C->AgentVersion;
  }
  FreeManifestCandidates ();
}

}  // namespace

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size)
{
  static bool  Installed = false;
  DxeInput     Input = BeginDxeInput ();
  if (!Installed) {
    RecoveryTest::InstallRegexDouble ();
    Installed = true;
  }
  FuzzInput  In (Data, Size);
  switch (In.U8 () & 3) {
    case 0: FuzzVersion (In); break;
    case 1: FuzzLines (In); break;
    case 2: FuzzProvisioning (In); break;
    default: FuzzCandidates (In); break;
  }
  return 0;
}
