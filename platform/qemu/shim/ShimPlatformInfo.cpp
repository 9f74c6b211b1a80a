/** @file  The shim's platform information services: BIOS_INFO_PROTOCOL (ROM size and version
           block from the step's parameters), CURRENT_LANGUAGE_PROTOCOL (index=), the crypto
           service's random bytes and SETTING_TEXT_PROTOCOL (logs the text). Owns their
           interfaces and answers; each call is logged as @@SHIM <Protocol>.<Member>.

           The random bytes are for tests only: RDRAND when the processor reports it (QEMU's
           TCG processors mostly do not), else a counter source: a 64-bit counter seeded from
           the monotonic count (whose high half OVMF keeps across boots) and stepped through
           the SplitMix64 finaliser. Predictable by design; no platform may ship it. **/
#include "ShimInternal.h"
#include "ShimSettings.h"
#include <BaseMemoryLib.h>
#include <BiosInfo.h>
#include <CryptoService.h>
#include <CurrentLanguage.h>
#include <ImageEntry.h>
#include <QemuMarker.h>
#include <SettingText.h>

// Answers four UEFI protocols from module statics that the configuration steps fill. An installer
// validates its step's parameters, stores any results in the statics and then publishes a static
// interface on a new handle; the service functions read those statics later and log the call. The
// statics must be set before InstallProtocolInterface, because a protocol notify can call the
// service while that call is still running. The state exists once, so installing a protocol again
// also changes the answers given through its earlier interface.
#define RDRAND_RETRIES        10
#define RANDOM_LOG_MAX_BYTES  32

STATIC BIOS_VERSION_BLOCK  mVersionBlock;
STATIC UINT64              mRomSize;
// When FALSE, the block is withheld and callers get a NULL pointer, while the ROM size is still
// reported.
STATIC BOOLEAN             mHasVersionBlock;
STATIC UINT8               mLanguage;
// Fixed at install time, so the source never changes between two requests of one installation.
STATIC BOOLEAN             mUseRdrand;
// Advances by one step for each 8-byte word drawn, including a final word of which only some bytes
// are used.
STATIC UINT64              mCounter;

STATIC EFI_STATUS EFIAPI
ShimGetBiosInfo (OUT VOID *Record)
{
  BIOS_INFO_RECORD  *Info   = (BIOS_INFO_RECORD *)Record;
  EFI_STATUS        Status  = EFI_SUCCESS;
  QZ_MARKER_LINE    Line;

  if (Record == NULL) {
    Status = EFI_INVALID_PARAMETER;
  } else {
    Info->RomSize      = mRomSize;
    // The caller receives a pointer to the static block, not a copy: it must not free it, and a
    // later install of BiosInfo changes what it points to.
    Info->VersionBlock = mHasVersionBlock ? &mVersionBlock : NULL;
  }
  MarkerBegin (&Line, "SHIM", "BiosInfo", "GetBiosInfo");
  MarkerAddHex (&Line, "rom-size", mRomSize);
  MarkerAddBool (&Line, "version-block", mHasVersionBlock);
  MarkerAddStatus (&Line, "status", Status);
  MarkerEmit (&Line);
  return Status;
}

STATIC BIOS_INFO_PROTOCOL  mBiosInfo = { ShimGetBiosInfo };

EFI_STATUS
ShimInstallBiosInfo (IN CONST SHIM_STEP *Step, IN CONST SHIM_PROTOCOL_ENTRY *Entry)
{
  SHIM_BIOS_INFO_SETTINGS  Settings;
  EFI_HANDLE               Handle = NULL;

  if (EFI_ERROR (ShimBiosInfoSettings (Step, &Settings))) {
    return EFI_INVALID_PARAMETER;
  }
  ZeroMem (&mVersionBlock, sizeof (mVersionBlock));
  // Copies the full width of the destination field whatever the length of the name, so
  // Settings.Family has to be at least that large.
  CopyMem (mVersionBlock.FamilyName, Settings.Family, sizeof (mVersionBlock.FamilyName));
  mVersionBlock.Year        = Settings.Year;
  mVersionBlock.Month       = Settings.Month;
  mVersionBlock.Day         = Settings.Day;
  mVersionBlock.Major       = Settings.Major;
  mVersionBlock.Minor       = Settings.Minor;
  mVersionBlock.Build       = Settings.Build;
  mVersionBlock.BuildNumber = Settings.BuildNumber;
  mRomSize                  = Settings.RomSize;
  mHasVersionBlock          = Settings.HasVersionBlock;
  return gBS->InstallProtocolInterface (&Handle, Entry->Guid, EFI_NATIVE_INTERFACE, &mBiosInfo);
}

STATIC EFI_STATUS EFIAPI
ShimGetCurrentLanguage (OUT UINT8 *Index)
{
  EFI_STATUS      Status = EFI_SUCCESS;
  QZ_MARKER_LINE  Line;

  if (Index == NULL) {
    Status = EFI_INVALID_PARAMETER;
  } else {
    *Index = mLanguage;
  }
  MarkerBegin (&Line, "SHIM", "CurrentLanguage", "GetCurrentLanguage");
  MarkerAddDecimal (&Line, "index", mLanguage);
  MarkerAddStatus (&Line, "status", Status);
  MarkerEmit (&Line);
  return Status;
}

STATIC CURRENT_LANGUAGE_PROTOCOL  mCurrentLanguage = { ShimGetCurrentLanguage };

EFI_STATUS
ShimInstallCurrentLanguage (IN CONST SHIM_STEP *Step, IN CONST SHIM_PROTOCOL_ENTRY *Entry)
{
  STATIC CONST CHAR8  *CONST  Keys[] = { "index" };
  EFI_HANDLE                  Handle = NULL;
  UINT64                      Index;

  // The bound 0xFF is what makes the narrowing to UINT8 below lossless; a step without index= gets
  // language 0.
  if (!ShimStepKeysKnown (Step, Keys, ARRAY_SIZE (Keys)) || !ShimNumberParam (Step, "index", 0xFF, 0, &Index)) {
    return EFI_INVALID_PARAMETER;
  }
  mLanguage = (UINT8)Index;
  return gBS->InstallProtocolInterface (&Handle, Entry->Guid, EFI_NATIVE_INTERFACE, &mCurrentLanguage);
}

STATIC BOOLEAN
HasRdrand (VOID)
{
  UINT32  Eax = 1, Ebx, Ecx = 0, Edx;

  // CPUID overwrites all four registers, so each is declared as an output even though only ECX is
  // used. Leaf 1 reports RDRAND in bit 30 of ECX; ECX is also an input and is set to 0 so the
  // query does not depend on leftover contents.
  __asm__ volatile ("cpuid" : "+a" (Eax), "=b" (Ebx), "+c" (Ecx), "=d" (Edx));
  return (Ecx & (1U << 30)) != 0;
}

STATIC BOOLEAN
Rdrand64 (OUT UINT64 *Value)
{
  // RDRAND may have no value ready and signals that by clearing the carry flag, hence the bounded
  // retry. Value is left untouched when every try fails.
  for (UINTN Try = 0; Try < RDRAND_RETRIES; Try++) {
    UINT64  Out;
    UINT8   Ok;
    // Both instructions share one asm statement so that nothing the compiler emits can change the
    // carry flag between them.
    __asm__ volatile ("rdrand %0; setc %1" : "=r" (Out), "=qm" (Ok) : : "cc");
    if (Ok != 0) {
      *Value = Out;
      return TRUE;
    }
  }
  return FALSE;
}

STATIC UINT64
CounterNext (VOID)
{
  // The counter moves by a fixed odd step, so it visits all 2^64 values before repeating; the
  // shifts and multiplications below only scramble the copy in Z, never the counter itself.
  UINT64  Z = (mCounter += 0x9E3779B97F4A7C15ULL);

  Z = (Z ^ (Z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  Z = (Z ^ (Z >> 27)) * 0x94D049BB133111EBULL;
  return Z ^ (Z >> 31);
}

STATIC EFI_STATUS EFIAPI
ShimGetRandomBytes (OUT VOID *Buffer, IN UINTN Size, IN VOID *Context OPTIONAL)
{
  UINT8           *Bytes = (UINT8 *)Buffer;
  EFI_STATUS      Status = EFI_SUCCESS;
  CHAR8           Hex[RANDOM_LOG_MAX_BYTES * 2 + 1];
  QZ_MARKER_LINE  Line;

  if ((Buffer == NULL) && (Size != 0)) {
    Status = EFI_INVALID_PARAMETER;
  }
  // Fills the buffer in 8-byte words with a shorter last copy: for Size 20 the offsets are 0, 8
  // and 16, and the last copy takes MIN (8, 4) = 4 bytes, so nothing is written past the end. Size
  // 0 draws nothing and succeeds, even with a NULL buffer.
  for (UINTN At = 0; !EFI_ERROR (Status) && (At < Size); At += sizeof (UINT64)) {
    UINT64  Word;
    if (mUseRdrand) {
      if (!Rdrand64 (&Word)) {
        Status = EFI_DEVICE_ERROR;
        break;
      }
    } else {
      Word = CounterNext ();
    }
    CopyMem (&Bytes[At], &Word, MIN (sizeof (Word), Size - At));
  }
  MarkerBegin (&Line, "SHIM", "CryptoService", "GetRandomBytes");
  MarkerAddAscii (&Line, "source", mUseRdrand ? "rdrand" : "counter");
  MarkerAddDecimal (&Line, "size", Size);
  // The caller's context is not mixed in here; the marker says whether one came.
  MarkerAddAscii (&Line, "context", (Context == NULL) ? "null" : "set");
  // Only the first 32 bytes are logged, which bounds Hex at 64 digits plus the terminator. A byte
  // 0xA7 becomes the digits A and 7, high half first.
  if (!EFI_ERROR (Status) && (Size > 0)) {
    STATIC CONST CHAR8  Digits[] = "0123456789ABCDEF";
    UINTN               Shown    = MIN (Size, (UINTN)RANDOM_LOG_MAX_BYTES);
    for (UINTN Index = 0; Index < Shown; Index++) {
      Hex[Index * 2]     = Digits[Bytes[Index] >> 4];
      Hex[Index * 2 + 1] = Digits[Bytes[Index] & 0xF];
    }
    Hex[Shown * 2] = '\0';
    MarkerAddAscii (&Line, "bytes", Hex);
  }
  MarkerAddStatus (&Line, "status", Status);
  MarkerEmit (&Line);
  // A failure of RDRAND can come after some words were stored; clearing the whole buffer keeps a
  // caller from using a partly filled result.
  if (EFI_ERROR (Status) && (Buffer != NULL)) {
    ZeroMem (Buffer, Size);
  }
  return Status;
}

STATIC CRYPTO_SERVICE_PROTOCOL  mCrypto;

EFI_STATUS
ShimInstallCryptoService (IN CONST SHIM_STEP *Step, IN CONST SHIM_PROTOCOL_ENTRY *Entry)
{
  SHIM_RANDOM_SOURCE  Source;
  EFI_HANDLE          Handle = NULL;
  UINT32              High   = 0;
  UINT64              Low    = 0;

  if (EFI_ERROR (ShimRandomSettings (Step, &Source))) {
    return EFI_INVALID_PARAMETER;
  }
  // An explicit request for RDRAND fails rather than falling back, so a run that asked for it
  // cannot silently use the counter. A source that is neither of the two named ones picks RDRAND
  // if present.
  if ((Source == ShimRandomRdrand) && !HasRdrand ()) {
    return EFI_UNSUPPORTED;
  }
  mUseRdrand = (Source != ShimRandomCounter) && HasRdrand ();
  gRT->GetNextHighMonotonicCount (&High);
  gBS->GetNextMonotonicCount (&Low);
  // The high count fills the upper 32 bits and the low count is XORed in: High 3 and Low 5 combine
  // to 0x0000000300000005 before the constant is applied.
  mCounter = ((UINT64)High << 32) ^ Low ^ 0x5851F42D4C957F2DULL;
  ZeroMem (&mCrypto, sizeof (mCrypto));
  // Filled in at run time because two of the members live in ShimRecovery.cpp; the structure is
  // cleared first so that members not set here are NULL.
  mCrypto.GetRandomBytes  = ShimGetRandomBytes;
  mCrypto.VerifySignature = ShimVerifySignature;
  mCrypto.HashData        = ShimHashData;
  return gBS->InstallProtocolInterface (&Handle, Entry->Guid, EFI_NATIVE_INTERFACE, &mCrypto);
}

STATIC EFI_STATUS EFIAPI
ShimSetSettingText (IN UINT32 SettingId, IN CHAR16 *Text)
{
  EFI_STATUS      Status = (Text == NULL) ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
  QZ_MARKER_LINE  Line;

  MarkerBegin (&Line, "SHIM", "SettingText", "SetSettingText");
  MarkerAddDecimal (&Line, "id", SettingId);
  if (Text != NULL) {
    // Text is logged and not kept, so the caller's string need not outlive the call; the 128
    // passed here limits how much goes into the marker.
    MarkerAddUnicode (&Line, "text", Text, 128);
  }
  MarkerAddStatus (&Line, "status", Status);
  MarkerEmit (&Line);
  return Status;
}

STATIC SETTING_TEXT_PROTOCOL  mSettingText = { ShimSetSettingText };

EFI_STATUS
ShimInstallSettingText (IN CONST SHIM_STEP *Step, IN CONST SHIM_PROTOCOL_ENTRY *Entry)
{
  EFI_HANDLE  Handle = NULL;

  // This service has no settings, so a step that carries parameters is rejected instead of having
  // them ignored.
  if (Step->ParamCount != 0) {
    return EFI_INVALID_PARAMETER;
  }
  return gBS->InstallProtocolInterface (&Handle, Entry->Guid, EFI_NATIVE_INTERFACE, &mSettingText);
}
