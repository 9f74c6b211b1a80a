/** @file  The doubles of OemSmbiosDoubles.h: one configuration each, and protocol tables made
           with the house doubles mechanism (HostDoubles.h), so every call is in the shared call
           log; the members' defaults answer from the configuration. **/
#include "OemSmbiosDoubles.h"

#include <HostDoubles.h>
#include <ManufacturingData.h>

#include <cstring>

namespace OemSmbiosDoubles {

namespace {

// The four handlers below act as the outside services by reading and updating one configuration
// object each. Tests reach these same objects through the accessors, so settings go in and counts,
// sizes and texts come back out through shared state. The order is Reset (), then the test's
// changes, then Install (), which reads Installed and NullMember once. The remaining settings are
// read at call time, so changing them after Install () still takes effect.
STUB_BIOS_INFO         mBiosInfo;
STUB_CURRENT_LANGUAGE  mCurrentLanguage;
STUB_CRYPTO_SERVICE    mCrypto;
FAKE_SETTING_TEXT      mSettingText;

// The version block the record points at; it must outlive the call.
BIOS_VERSION_BLOCK     mVersionBlock;

// The members' behaviour; the tables below are the house doubles, whose thunks log each call
// and run these as the members' defaults.
uint64_t
GetBiosInfo (const std::vector<uint64_t> &Args)
{
  auto  *Record = (VOID *)(uintptr_t)Args[0];
  auto  *Bytes  = static_cast<uint8_t *> (Record);
  mBiosInfo.Calls++;
  // The check has to run before the record is written. The flag is sticky: one nonzero byte in one
  // call keeps it false until Reset (), even if later calls pass a zeroed record.
  for (size_t Index = 0; Index < BIOS_INFO_RECORD_SIZE; Index++) {
    mBiosInfo.RecordWasZeroed = mBiosInfo.RecordWasZeroed && (Bytes[Index] == 0);
  }
  if (EFI_ERROR (mBiosInfo.Status)) {
    // A failing service may still scribble on the record.
    std::memset (Record, 0xA5, BIOS_INFO_RECORD_SIZE);
    return mBiosInfo.Status;
  }
  auto  *Info = static_cast<BIOS_INFO_RECORD *> (Record);
  // The record gets a pointer to this static copy, so a later successful call overwrites the block
  // that an earlier record points at.
  mVersionBlock      = mBiosInfo.Block;
  Info->RomSize      = mBiosInfo.RomSize;
  Info->VersionBlock = mBiosInfo.HasVersionBlock ? &mVersionBlock : nullptr;
  return EFI_SUCCESS;
}

uint64_t
GetCurrentLanguage (const std::vector<uint64_t> &Args)
{
  auto  *Index = (UINT8 *)(uintptr_t)Args[0];
  mCurrentLanguage.Calls++;
  if (EFI_ERROR (mCurrentLanguage.Status)) {
    *Index = 0x33;
    return mCurrentLanguage.Status;
  }
  *Index = mCurrentLanguage.Index;
  return EFI_SUCCESS;
}

uint64_t
GetRandomBytes (const std::vector<uint64_t> &Args)
{
  auto   *Bytes = (uint8_t *)(uintptr_t)Args[0];
  UINTN  Size   = (UINTN)Args[1];
  // Size and context are logged before the status matters, so failing calls are counted too.
  mCrypto.CallSizes.push_back (Size);
  mCrypto.CallContexts.push_back ((const void *)(uintptr_t)Args[2]);
  if (Args[2] != 0) {
    // The driver's context is its QZ_MUD buffer.
    auto  *Context = (const uint8_t *)(uintptr_t)Args[2];
    // The bytes are copied now because the caller may change or free its buffer before the test
    // looks. A call with a null context leaves the previous copy in place.
    mCrypto.ContextData.assign (Context, Context + MACHINE_UNIQUE_DATA_SIZE);
  }
  for (UINTN Index = 0; Index < Size; Index++) {
    // With the default 16-byte Pattern and Size 20, bytes 16 to 19 repeat 5A 1E C0 3D. Pattern
    // must not be empty when a succeeding call asks for bytes, since its size is the divisor.
    Bytes[Index] = EFI_ERROR (mCrypto.Status) ? 0xEE : mCrypto.Pattern[Index % mCrypto.Pattern.size ()];
  }
  return mCrypto.Status;
}

uint64_t
SetSettingText (const std::vector<uint64_t> &Args)
{
  auto  *Text = (const CHAR16 *)(uintptr_t)Args[1];
  mSettingText.Calls++;
  // A null text gets a visible marker because a string cannot be built from a null pointer.
  // Setting an id again replaces its text, while Calls still grows.
  mSettingText.Texts[(UINT32)Args[0]] = (Text == nullptr) ? std::u16string (u"<null>") : std::u16string (Text);
  return EFI_SUCCESS;
}

// Install () uses entry 0 of Members and also passes the member's name as a literal, so the two
// spellings must agree.
struct BiosInfoTag {
  static constexpr const char  *Name      = "BIOS_INFO_PROTOCOL";
  static constexpr const char  *Members[] = { "GetBiosInfo" };
};
struct CurrentLanguageTag {
  static constexpr const char  *Name      = "CURRENT_LANGUAGE_PROTOCOL";
  static constexpr const char  *Members[] = { "GetCurrentLanguage" };
};
struct CryptoTag {
  static constexpr const char  *Name      = "CRYPTO_SERVICE_PROTOCOL";
  static constexpr const char  *Members[] = { "GetRandomBytes" };
};
struct SettingTextTag {
  static constexpr const char  *Name      = "SETTING_TEXT_PROTOCOL";
  static constexpr const char  *Members[] = { "SetSettingText" };
};

// The core is handed the addresses of these tables, so they need static storage.
BIOS_INFO_PROTOCOL         mBiosInfoProtocol;
CURRENT_LANGUAGE_PROTOCOL  mCurrentLanguageProtocol;
CRYPTO_SERVICE_PROTOCOL    mCryptoProtocol;
SETTING_TEXT_PROTOCOL      mSettingTextProtocol;

void InstallOne (const EFI_GUID &Guid, VOID *Interface, const char *Name, const char *Member,
                 QzHost::DoubleHandler Handler)
{
  QzHost::HostDouble (Name).SetDefault (Member, std::move (Handler));
  // A null handle makes InstallProtocol create a new one.
  EFI_HANDLE  Handle = nullptr;
  EFI_STATUS  Status = QzHost::HostDxe ().Core ().InstallProtocol (&Handle, Guid, Interface);
  if (EFI_ERROR (Status)) {
    throw std::runtime_error ("installing a double of " + QzHost::GuidText (Guid) + " failed");
  }
}

}  // namespace

STUB_BIOS_INFO &BiosInfo () { return mBiosInfo; }
STUB_CURRENT_LANGUAGE &CurrentLanguage () { return mCurrentLanguage; }
STUB_CRYPTO_SERVICE &CryptoService () { return mCrypto; }
FAKE_SETTING_TEXT &SettingText () { return mSettingText; }

BIOS_VERSION_BLOCK DefaultVersionBlock ()
{
  BIOS_VERSION_BLOCK  Block;
  std::memset (&Block, 0, sizeof (Block));
  // Only six characters are copied; the zeros from the memset end the name.
  std::memcpy (Block.FamilyName, "QZBIOS", 6);
  Block.Year        = 2023;
  Block.Month       = 7;
  Block.Day         = 4;
  Block.Major       = 1;
  Block.Minor       = 2;
  Block.Build       = 3;
  Block.BuildNumber = 42;
  return Block;
}

void Reset ()
{
  mBiosInfo        = STUB_BIOS_INFO ();
  // The structure's own default Block is all zeros, so this must follow the assignment above.
  mBiosInfo.Block  = DefaultVersionBlock ();
  mCurrentLanguage = STUB_CURRENT_LANGUAGE ();
  mCrypto          = STUB_CRYPTO_SERVICE ();
  mSettingText     = FAKE_SETTING_TEXT ();
}

void Install ()
{
  if (mBiosInfo.Installed) {
    mBiosInfoProtocol.GetBiosInfo =
      mBiosInfo.NullMember ? nullptr : QZ_DOUBLE_MEMBER (BiosInfoTag, 0, BIOS_INFO_PROTOCOL, GetBiosInfo);
    InstallOne (gBiosInfoProtocolGuid, &mBiosInfoProtocol, BiosInfoTag::Name, "GetBiosInfo", GetBiosInfo);
  }
  if (mCurrentLanguage.Installed) {
    mCurrentLanguageProtocol.GetCurrentLanguage =
      QZ_DOUBLE_MEMBER (CurrentLanguageTag, 0, CURRENT_LANGUAGE_PROTOCOL, GetCurrentLanguage);
    InstallOne (gCurrentLanguageProtocolGuid, &mCurrentLanguageProtocol, CurrentLanguageTag::Name,
                "GetCurrentLanguage", GetCurrentLanguage);
  }
  if (mCrypto.Installed) {
    // Members other than GetRandomBytes stay null.
    std::memset (&mCryptoProtocol, 0, sizeof (mCryptoProtocol));
    mCryptoProtocol.GetRandomBytes =
      mCrypto.NullMember ? nullptr : QZ_DOUBLE_MEMBER (CryptoTag, 0, CRYPTO_SERVICE_PROTOCOL, GetRandomBytes);
    InstallOne (gCryptoServiceProtocolGuid, &mCryptoProtocol, CryptoTag::Name, "GetRandomBytes", GetRandomBytes);
  }
  if (mSettingText.Installed) {
    mSettingTextProtocol.SetSettingText = QZ_DOUBLE_MEMBER (SettingTextTag, 0, SETTING_TEXT_PROTOCOL, SetSettingText);
    InstallOne (gSettingTextProtocolGuid, &mSettingTextProtocol, SettingTextTag::Name, "SetSettingText",
                SetSettingText);
  }
}

}  // namespace OemSmbiosDoubles
