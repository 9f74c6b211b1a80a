/** @file  The doubles of RecoveryDoubles.h. **/
#include "RecoveryDoubles.h"

#include <HostServices.h>
#include <HostStandardDoubles.h>
#include <PostAuth.h>
#include <RecoveryBoot.h>

#include <cstring>

using namespace QzHost;

namespace RecoveryTest {

namespace {

// Stands in for the SMM recovery handler and three protocols, so that tests can script the answers
// and inspect the requests. RegisterOsRecoverySmmHandler resets mHandler and mMessages and
// registers a callback; each message is then checked by LayoutFault, recorded, and answered from
// mHandler. Tests adjust the answers through OsRecoveryHandler after registering, because
// registering discards earlier settings. The protocol tables are static objects, filled in before
// their install functions publish them.
OS_RECOVERY_HANDLER               mHandler;
std::vector<OS_RECOVERY_MESSAGE>  mMessages;

struct RecoveryBootTag {
  static constexpr const char  *Name      = "RECOVERY_BOOT_PROTOCOL";
  static constexpr const char  *Members[] = { "BootLocalRecovery" };
};
struct PostAuthTag {
  static constexpr const char  *Name      = "POST_AUTH_PROTOCOL";
  static constexpr const char  *Members[] = { "VerifyAdmin" };
};
struct EmbeddedTag {
  static constexpr const char  *Name      = "EMBEDDED_RECOVERY_DEVICE_PROTOCOL";
  static constexpr const char  *Members[] = { "GetDeviceLocation" };
};

RECOVERY_BOOT_PROTOCOL             mRecoveryBoot = { QZ_DOUBLE_MEMBER (RecoveryBootTag, 0, RECOVERY_BOOT_PROTOCOL, BootLocalRecovery) };
POST_AUTH_PROTOCOL                 mPostAuth;
EMBEDDED_RECOVERY_DEVICE_PROTOCOL  mEmbedded;

void Install (const EFI_GUID &Guid, VOID *Table)
{
  EFI_HANDLE  Handle = nullptr;
  if (EFI_ERROR (HostDxe ().Core ().InstallProtocol (&Handle, Guid, Table))) {
    throw std::runtime_error ("installing a recovery double failed");
  }
}

// What did not hold in the body the handler received ("" when it is well formed).
std::string LayoutFault (const uint8_t *Body, UINTN Length, OS_RECOVERY_MESSAGE &Seen)
{
  // Comes first because the copies below rely on the body's length. A fault returns at once, so
  // the fields of Seen not yet read keep their defaults.
  if (Length != SMM_COMMAND_BODY_SIZE) {
    return "MessageLength " + std::to_string (Length);
  }
  std::memcpy (&Seen.DataAddress, Body, 8);
  std::memcpy (&Seen.DataSize, Body + 8, 4);
  std::memcpy (&Seen.Command, Body + 12, 4);
  if (Seen.DataSize != OS_RECOVERY_SMM_DATA_SIZE) {
    return "DataSize " + std::to_string (Seen.DataSize);
  }
  // The address comes from the message, so it is checked before it is dereferenced.
  if (!HostInCommunicationRegion (Seen.DataAddress, Seen.DataSize)) {
    return "data outside the communication regions";
  }
  const uint8_t  *Data = (const uint8_t *)(uintptr_t)Seen.DataAddress;
  // A copy, taken before the callback writes its answer into the same memory, so tests see what
  // was sent.
  Seen.Data.assign (Data, Data + Seen.DataSize);
  return "";
}

}  // namespace

void
RegisterOsRecoverySmmHandler ()
{
  mHandler = OS_RECOVERY_HANDLER ();
  mMessages.clear ();
  HostSmm ().RegisterHandler (gOsRecoverySmmMessageGuid, [] (uint8_t *Body, UINTN *Length, UINTN) -> EFI_STATUS {
    OS_RECOVERY_MESSAGE  Seen;
    Seen.LayoutFault = LayoutFault (Body, *Length, Seen);
    // Recorded before the Silent test, so an unanswered message still shows up, as does a
    // malformed one.
    mMessages.push_back (Seen);
    if (mHandler.Silent) {
      return EFI_SUCCESS;
    }
    // A malformed message gets EFI_INVALID_PARAMETER whatever status the test has set, and its
    // data is left alone.
    EFI_STATUS  Status = Seen.LayoutFault.empty () ? mHandler.Status : EFI_INVALID_PARAMETER;
    if (Seen.LayoutFault.empty ()) {
      uint8_t  *Data = (uint8_t *)(uintptr_t)Seen.DataAddress;
      if (Seen.Command == OS_RECOVERY_SMM_GET_TOKEN) {
        // Token must hold at least 32 bytes; they go to the start of the data.
        std::memcpy (Data, mHandler.Token.data (), 32);
      }
      Data[37] = mHandler.ResetRequested;
      // SizeChange is signed, so the returned size can be off in either direction: -1 reports one
      // byte less than was sent, 0 keeps the size.
      UINT32  Size = (UINT32)((INT32)Seen.DataSize + mHandler.SizeChange);
      std::memcpy (Body + 8, &Size, 4);
    }
    // The status takes bytes 16 to 23, so a shorter body gets none. The callback returns
    // EFI_SUCCESS either way; the outcome travels in the body.
    if (*Length >= 24) {
      std::memcpy (Body + 16, &Status, 8);
    }
    return EFI_SUCCESS;
  });
}

OS_RECOVERY_HANDLER &OsRecoveryHandler () { return mHandler; }
std::vector<OS_RECOVERY_MESSAGE> &OsRecoveryMessages () { return mMessages; }

std::vector<UINT32>
OsRecoveryCommands ()
{
  // Keeps the order of arrival and includes malformed messages.
  std::vector<UINT32>  Out;
  for (const auto &Message : mMessages) {
    Out.push_back (Message.Command);
  }
  return Out;
}

void
InstallRecoveryBoot ()
{
  Install (gRecoveryBootProtocolGuid, &mRecoveryBoot);
}

void
InstallPostAuth ()
{
  // Members other than VerifyAdmin are left null.
  std::memset (&mPostAuth, 0, sizeof (mPostAuth));
  mPostAuth.VerifyAdmin = QZ_DOUBLE_MEMBER (PostAuthTag, 0, POST_AUTH_PROTOCOL, VerifyAdmin);
  Install (gPostAuthProtocolGuid, &mPostAuth);
}

void
InstallEmbeddedDevice (UINT8 Device, UINT8 Function)
{
  std::memset (&mEmbedded, 0, sizeof (mEmbedded));
  mEmbedded.GetDeviceLocation = QZ_DOUBLE_MEMBER (EmbeddedTag, 0, EMBEDDED_RECOVERY_DEVICE_PROTOCOL, GetDeviceLocation);
  // The lambda holds its own copies of Device and Function, so the answer outlives this call.
  // Location byte 0 and the bytes after 2 read as zero.
  HostDouble (EmbeddedTag::Name).SetDefault ("GetDeviceLocation", [Device, Function] (const std::vector<uint64_t> &Args) -> uint64_t {
    UINT8  *Location = DoubleArg<UINT8> (Args, 0);
    std::memset (Location, 0, EMBEDDED_DEVICE_LOCATION_SIZE);
    Location[1] = Device;
    Location[2] = Function;
    return EFI_SUCCESS;
  });
  Install (gEmbeddedRecoveryDeviceProtocolGuid, &mEmbedded);
}

}  // namespace RecoveryTest
