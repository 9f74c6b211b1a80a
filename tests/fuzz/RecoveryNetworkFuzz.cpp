/** @file  Fuzz target: what RecoveryAgentDxe's network set-up takes from outside. The first byte
           picks the part:
             even: the dotted-decimal text of a download option, in an exact-size buffer without a
                   terminator; the result must match a decoder written here from the rule;
             odd:  a provisioned URL, user name and password (NUL-free) into the download base
                   URL; the credentials come out percent-encoded so that the host part is the
                   provisioned one, and decoding them gives back what was provisioned. **/
#include <FuzzDxePlatform.h>
#include <MemoryAllocationLib.h>
#include <RecoveryNetwork.h>

#include <cstdlib>
#include <string>

using namespace QzFuzz;

namespace {

// Four decimal octets (1 to 3 digits, at most 255) separated by '.', then the end or a NUL.
bool Reference (const Bytes &Text, uint8_t Out[4])
{
  size_t  At = 0;
  for (int Octet = 0; Octet < 4; Octet++) {
    if ((Octet != 0) && ((At >= Text.size ()) || (Text[At++] != '.'))) {
      return false;
    }
    unsigned  Value = 0, Digits = 0;
    while ((At < Text.size ()) && (Text[At] >= '0') && (Text[At] <= '9') && (Digits < 4)) {
      Value = Value * 10 + (Text[At++] - '0');
      Digits++;
    }
    if ((Digits == 0) || (Digits > 3) || (Value > 255)) {
      return false;
    }
    Out[Octet] = (uint8_t)Value;
  }
  return (At == Text.size ()) || (Text[At] == 0);
}

void FuzzIpv4 (FuzzInput &In)
{
  Bytes             Text = In.Rest ();
  // Exact-size (one byte for empty input, which MaxSize 0 never reads): no terminator to lean on.
  UINT8             *Copy = (UINT8 *)AllocateZeroPool (Text.empty () ? 1 : Text.size ());
  EFI_IPv4_ADDRESS  Address = { { 1, 2, 3, 4 } };
  if (!Text.empty ()) {
    memcpy (Copy, Text.data (), Text.size ());
  }
  uint8_t           Expected[4];
  bool              Valid  = Reference (Text, Expected);
  EFI_STATUS        Status = ParseIpv4Text ((CONST CHAR8 *)Copy, Text.size (), &Address);
  if (Valid != (Status == EFI_SUCCESS)) {
    abort ();
  }
  if (Valid ? (memcmp (Address.Addr, Expected, 4) != 0) : (memcmp (Address.Addr, "\1\2\3\4", 4) != 0)) {
    abort ();
  }
  FreePool (Copy);
}

std::string NoNul (const Bytes &B)
{
  std::string  S;
  for (uint8_t C : B) {
    if (C != 0) {
      S.push_back ((char)C);
    }
  }
  return S;
}

std::string Decode (const std::string &S)
{
  std::string  Out;
  for (size_t I = 0; I < S.size (); I++) {
    if (S[I] == '%') {
      if (I + 2 >= S.size ()) {
        abort ();
      }
      Out.push_back ((char)std::strtoul (S.substr (I + 1, 2).c_str (), nullptr, 16));
      I += 2;
    } else {
      Out.push_back (S[I]);
    }
  }
  return Out;
}

void FuzzBaseUrl (FuzzInput &In)
{
  std::string            User = NoNul (In.Field (256)), Password = NoNul (In.Field (256));
  std::string            Rest = NoNul (In.Rest ());
  std::string            Source = "http://" + Rest;
  RECOVERY_PROVISIONING  Prov = {};
  Prov.UserName = User.data ();
  Prov.Password = Password.data ();
  Prov.Url      = Source.data ();
  CHAR8  *Url = nullptr;
  if (BuildDownloadBaseUrl (&Prov, &Url) != EFI_SUCCESS) {
    abort ();
  }
  std::string  Built (Url);
  FreePool (Url);
  if (User.empty ()) {
    if (Built != Source) {
      abort ();
    }
    return;
  }
  // "http://" user ":" password "@" rest, with no '@', ':' or '/' inside the two credentials.
  size_t  Colon = Built.find (':', 7), At = Built.find ('@', 7);
  if ((Built.compare (0, 7, "http://") != 0) || (Colon == std::string::npos) || (At == std::string::npos) || (At < Colon) ||
      (Built.substr (At + 1) != Rest) || (Built.substr (7, At - 7).find ('/') != std::string::npos) ||
      (Decode (Built.substr (7, Colon - 7)) != User) || (Decode (Built.substr (Colon + 1, At - Colon - 1)) != Password)) {
    abort ();
  }
}

}  // namespace

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size)
{
  DxeInput   Input = BeginDxeInput ();
  FuzzInput  In (Data, Size);
  if ((In.U8 () & 1) == 0) {
    FuzzIpv4 (In);
  } else {
    FuzzBaseUrl (In);
  }
  return 0;
}
