/** @file  Further services of the simulated platform: the PCD store behind both PCD protocols, the
           status-code recorder, SMM communication with the PI SMM communication region table and
           scripted handlers keyed by GUID, the DXE services table and the HOB list.

           What a board or test sets up before a POST (PCD definitions, SMM handlers, HOBs, the
           boot mode, the region sizes) lives in the platform and survives resets; what a POST
           changes (PCD values, recorded status codes and messages) lives in that POST's core. **/
#pragma once
#include "HostDxe.h"

#include <Pi/PiHob.h>
#include <Pi/PiStatusCode.h>

namespace QzHost {

//
// PCDs. Dynamic PCDs start every POST at their defaults. Token-number access (PCD_PROTOCOL
// without Ex) finds a PCD by its token number alone, so tokens are unique on a board.
//
class FakePcdStore {
 public:
  enum class Kind { Uint8, Uint16, Uint32, Uint64, Boolean, Pointer };
  struct Pcd {
    EFI_GUID              Space;
    UINTN                 Token;
    std::string           Name;
    Kind                  Type;
    std::vector<uint8_t>  Value;
    size_t                MaxSize;    // pointer PCDs
  };
  struct Set { std::string Name; std::vector<uint8_t> Value; EFI_STATUS Status; std::string Caller; };

  void Reset () { mDefaults.clear (); }
  void Define (const EFI_GUID &Space, UINTN Token, const std::string &Name, Kind Type, std::vector<uint8_t> Default,
               size_t MaxSize = 0);
  void DefineNumber (const EFI_GUID &Space, UINTN Token, const std::string &Name, Kind Type, UINT64 Default);
  const std::vector<Pcd> &Defaults () const { return mDefaults; }

 private:
  std::vector<Pcd>  mDefaults;
};
FakePcdStore &HostPcdDefaults ();

// The PCDs of the current POST.
class PcdState;
const FakePcdStore::Pcd *HostPcd (const std::string &Name);
UINT64 HostPcdNumber (const std::string &Name);
const std::vector<FakePcdStore::Set> &HostPcdSets ();

//
// Status codes reported through EFI_STATUS_CODE_PROTOCOL in this POST.
//
struct StatusCodeRecord {
  EFI_STATUS_CODE_TYPE   Type;
  EFI_STATUS_CODE_VALUE  Value;
  UINT32                 Instance;
  EFI_GUID               CallerId;
  bool                   HasCaller;
  std::vector<uint8_t>   Data;       // the EFI_STATUS_CODE_DATA record, header included
  uint64_t               TimeNs;
};
const std::vector<StatusCodeRecord> &HostStatusCodes ();

//
// SMM communication. A handler sees the message data (after the header) and its length, may
// rewrite it in place and shrink or keep the length; its status is what Communicate returns
// (EFI_NOT_FOUND when no handler has the GUID, as an SMM core answers).
//
using SmmHandler = std::function<EFI_STATUS (uint8_t *Data, UINTN *Length, UINTN Capacity)>;
struct SmmMessage {
  EFI_GUID              Guid;
  std::vector<uint8_t>  Request;
  std::vector<uint8_t>  Reply;
  EFI_STATUS            Status;
  bool                  InRegion;    // the buffer lay in a communication region
};
class FakeSmm {
 public:
  void Reset ();
  void RegisterHandler (const EFI_GUID &Guid, SmmHandler Handler);
  // Pages of each region of the table; entry 0 comes first (drivers never use it).
  void SetRegions (std::vector<UINTN> Pages) { mRegionPages = std::move (Pages); }
  void SetAbsent (bool Absent) { mAbsent = Absent; }       // no protocol and no table
  const SmmHandler *Handler (const EFI_GUID &Guid) const;
  const std::vector<UINTN> &RegionPages () const { return mRegionPages; }
  bool Absent () const { return mAbsent; }
 private:
  std::vector<std::pair<EFI_GUID, SmmHandler>>  mHandlers;
  std::vector<UINTN>                            mRegionPages = { 1, 1, 2, 4, 16 };
  bool                                          mAbsent = false;
};
FakeSmm &HostSmm ();
const std::vector<SmmMessage> &HostSmmMessages ();
// The region table of the current POST (for checks on the marks drivers leave in it).
VOID *HostSmmRegionTable ();

//
// HOB list and boot mode handed to DXE.
//
class FakeHobList {
 public:
  void Reset () { mGuidHobs.clear (); mHobs.clear (); BootMode = BOOT_WITH_FULL_CONFIGURATION; }
  void AddGuidHob (const EFI_GUID &Guid, std::vector<uint8_t> Data) { mGuidHobs.emplace_back (Guid, std::move (Data)); }
  // A whole HOB (header included, length a multiple of 8): the memory map PEI handed over.
  void AddHob (std::vector<uint8_t> Hob) { mHobs.push_back (std::move (Hob)); }
  void ClearHobs () { mHobs.clear (); }
  std::vector<uint8_t> Build () const;       // handoff HOB, whole HOBs, GUID HOBs, end
  EFI_BOOT_MODE BootMode = BOOT_WITH_FULL_CONFIGURATION;
 private:
  std::vector<std::pair<EFI_GUID, std::vector<uint8_t>>>  mGuidHobs;
  std::vector<std::vector<uint8_t>>                       mHobs;
};
FakeHobList &HostHobs ();
// DXE services Dispatch calls in this POST.
size_t HostDispatchCount ();

}  // namespace QzHost
