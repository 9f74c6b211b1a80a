/** @file  The doubles of PostAuthDoubles.h: protocol tables made with the house doubles mechanism
           (HostDoubles.h), whose defaults answer from the configurations. **/
#include "PostAuthDoubles.h"

#include <HostDoubles.h>
#include <HostServices.h>

#include <AudioAlert.h>
#include <Protocol/EdidActive.h>

#include <cstring>
#include <stdexcept>

namespace PostAuthDoubles {

namespace {

FAKE_MESSAGE_BOX       mBox;
STUB_AUDIO_ALERT       mAudio;
FAKE_CREDENTIAL_STORE  mStore;
STUB_EDID              mEdid;

template <class T>
T *Arg (const std::vector<uint64_t> &Args, size_t Index)
{
  return (T *)(uintptr_t)Args[Index];
}

std::string Text (const CHAR16 *String)
{
  return (String == nullptr) ? std::string ("<null>") : QzHost::Narrow (std::u16string (String));
}

uint64_t ShowMessageBox (const std::vector<uint64_t> &Args)
{
  SHOWN_BOX  Box;
  Box.Title = Text (Arg<CHAR16> (Args, 0));
  Box.Image = Arg<DIALOG_IMAGE_DESCRIPTOR> (Args, 1);
  for (auto **Lines = Arg<MESSAGE_LINE *> (Args, 2); (Lines != nullptr) && (*Lines != nullptr); Lines++) {
    Box.Lines.push_back (Text (MessageLineText (*Lines)));
  }
  for (auto **Buttons = Arg<MESSAGE_BUTTON *> (Args, 3); (Buttons != nullptr) && (*Buttons != nullptr); Buttons++) {
    Box.Buttons.emplace_back (Text ((*Buttons)->Text), (*Buttons)->Value);
  }
  Box.Args = Args;
  mBox.Shown.push_back (Box);
  if (Arg<UINT64> (Args, 8) != nullptr) {
    *Arg<UINT64> (Args, 8) = mBox.Selected;
  }
  return mBox.Status;
}

uint64_t FindUser (const std::vector<uint64_t> &Args)
{
  std::u16string  Name (Arg<CHAR16> (Args, 0));
  std::u16string  Qualifier (Arg<CHAR16> (Args, 1));
  auto            *Size    = Arg<UINTN> (Args, 2);
  auto            *Records = Arg<CREDENTIAL_USER_RECORD> (Args, 3);
  auto            *Count   = Arg<UINTN> (Args, 4);
  auto            Found    = mStore.Users.find (Name);
  if (!Qualifier.empty () || (Found == mStore.Users.end ()) || (Found->second == 0)) {
    return EFI_NOT_FOUND;
  }
  if (*Size < sizeof (CREDENTIAL_USER_RECORD)) {
    *Size = Found->second * sizeof (CREDENTIAL_USER_RECORD);
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memset (Records, 0, sizeof (*Records));
  std::memcpy (Records->Name, Name.c_str (), std::min (Name.size (), (size_t)CREDENTIAL_USER_NAME_CHARS - 1) * 2);
  Records->Handle = 0x51;
  *Count          = Found->second;
  return EFI_SUCCESS;
}

uint64_t GetResponseChallenge (const std::vector<uint64_t> &Args)
{
  auto  *Flags  = Arg<UINT32> (Args, 4);
  auto  *Buffer = Arg<uint8_t> (Args, 5);
  auto  *Size   = Arg<UINTN> (Args, 6);
  mStore.FlagsSeen.push_back (*Flags);
  if (Buffer == nullptr) {
    *Flags = mStore.ProbeFlags;
    *Size  = mStore.Challenge.size ();
    return mStore.ProbeStatus;
  }
  if (*Size < mStore.Challenge.size ()) {
    *Size = mStore.Challenge.size ();
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy (Buffer, mStore.Challenge.data (), mStore.Challenge.size ());
  *Size = (mStore.FetchSize != 0) ? mStore.FetchSize : mStore.Challenge.size ();
  return mStore.FetchStatus;
}

struct PopupTag {
  static constexpr const char  *Name      = "POPUP_PROTOCOL";
  static constexpr const char  *Members[] = { "ShowMessageBox" };
};
struct AudioTag {
  static constexpr const char  *Name      = "AUDIO_ALERT_PROTOCOL";
  static constexpr const char  *Members[] = { "PlayFailureTone", "PlaySuccessTone", "PlayAttentionTone" };
};
struct StoreTag {
  static constexpr const char  *Name      = "CREDENTIAL_STORE_PROTOCOL";
  static constexpr const char  *Members[] = { "FindUser", "GetResponseChallenge" };
};

POPUP_PROTOCOL             mPopupProtocol;
AUDIO_ALERT_PROTOCOL       mAudioProtocol;
CREDENTIAL_STORE_PROTOCOL  mStoreProtocol;
EFI_EDID_ACTIVE_PROTOCOL   mEdidProtocol;

void InstallOn (EFI_HANDLE Handle, const EFI_GUID &Guid, VOID *Interface)
{
  if (EFI_ERROR (QzHost::HostDxe ().Core ().InstallProtocol (&Handle, Guid, Interface))) {
    throw std::runtime_error ("installing a double of " + QzHost::GuidText (Guid) + " failed");
  }
}

}  // namespace

FAKE_MESSAGE_BOX &MessageBox () { return mBox; }
STUB_AUDIO_ALERT &AudioAlert () { return mAudio; }
FAKE_CREDENTIAL_STORE &CredentialStore () { return mStore; }
STUB_EDID &Edid () { return mEdid; }

std::vector<std::string>
Tones ()
{
  std::vector<std::string>  Out;
  for (const auto &Call : QzHost::HostDouble (AudioTag::Name).Calls ()) {
    Out.push_back (Call.Member == "PlayFailureTone" ? "failure" : (Call.Member == "PlaySuccessTone" ? "success" : "attention"));
  }
  return Out;
}

std::vector<uint8_t>
EdidOf (UINT8 Horizontal, UINT8 Vertical, size_t Size)
{
  std::vector<uint8_t>  Bytes (Size, 0);
  if (Size > 0x16) {
    Bytes[0x15] = Horizontal;
    Bytes[0x16] = Vertical;
  }
  return Bytes;
}

void Reset ()
{
  mBox   = FAKE_MESSAGE_BOX ();
  mAudio = STUB_AUDIO_ALERT ();
  mStore = FAKE_CREDENTIAL_STORE ();
  mEdid  = STUB_EDID ();
}

void Install ()
{
  using QzHost::HostDouble;
  auto  &Core = QzHost::HostDxe ().Core ();
  if (mBox.Installed) {
    std::memset (&mPopupProtocol, 0, sizeof (mPopupProtocol));
    mPopupProtocol.ShowMessageBox = QZ_DOUBLE_MEMBER (PopupTag, 0, POPUP_PROTOCOL, ShowMessageBox);
    HostDouble (PopupTag::Name).SetDefault ("ShowMessageBox", ShowMessageBox);
    InstallOn (nullptr, gPopupProtocolGuid, &mPopupProtocol);
  }
  if (mAudio.Installed) {
    mAudioProtocol.PlayFailureTone   = QZ_DOUBLE_MEMBER (AudioTag, 0, AUDIO_ALERT_PROTOCOL, PlayFailureTone);
    mAudioProtocol.PlaySuccessTone   = QZ_DOUBLE_MEMBER (AudioTag, 1, AUDIO_ALERT_PROTOCOL, PlaySuccessTone);
    mAudioProtocol.PlayAttentionTone = QZ_DOUBLE_MEMBER (AudioTag, 2, AUDIO_ALERT_PROTOCOL, PlayAttentionTone);
    InstallOn (nullptr, gAudioAlertProtocolGuid, &mAudioProtocol);
  }
  if (mStore.Installed) {
    std::memset (&mStoreProtocol, 0, sizeof (mStoreProtocol));
    mStoreProtocol.FindUser             = QZ_DOUBLE_MEMBER (StoreTag, 0, CREDENTIAL_STORE_PROTOCOL, FindUser);
    mStoreProtocol.GetResponseChallenge = QZ_DOUBLE_MEMBER (StoreTag, 1, CREDENTIAL_STORE_PROTOCOL, GetResponseChallenge);
    HostDouble (StoreTag::Name).SetDefault ("FindUser", FindUser);
    HostDouble (StoreTag::Name).SetDefault ("GetResponseChallenge", GetResponseChallenge);
    InstallOn (nullptr, gCredentialStoreProtocolGuid, &mStoreProtocol);
  }
  if (mEdid.Installed) {
    mEdidProtocol.SizeOfEdid = (UINT32)mEdid.Edid.size ();
    mEdidProtocol.Edid       = mEdid.NullEdid ? nullptr : mEdid.Edid.data ();
    InstallOn (Core.SystemTable ()->ConsoleOutHandle, gEfiEdidActiveProtocolGuid, &mEdidProtocol);
  }
}

}  // namespace PostAuthDoubles
