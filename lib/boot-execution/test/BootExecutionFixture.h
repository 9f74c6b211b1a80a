/** @file  Shared fixture of the boot-execution library tests: RecoveryAgentDxe's build of the
           library (with its build of the boot-option library) linked straight into the test
           binary, a fresh simulated POST per test with the library constructors run, builders
           for variables, device paths, load options and PE images, a boot target whose entry
           records what the started image saw, and a trace of the firmware services a boot
           calls. The doubles of the outside protocols are TestDoubles.h's. **/
#pragma once
#include <gtest/gtest.h>
#include <HostDxe.h>
#include <HostMachine.h>
#include <HostServices.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "../BootExecutionInternal.h"
#include <BootOrderRecord.h>
#include <BootOptionSettings.h>
#include <RecoverySessionToken.h>
#include <PlatformPcds.h>

namespace BootExecTest {

using Bytes = std::vector<uint8_t>;

inline constexpr UINT32 kNvBsRt = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
// The token space the tests give the platform's token-number PCDs (21, 315, 316).
inline constexpr EFI_GUID kPlatformPcdSpace = { 0x3E1C4F7A, 0x51B2, 0x4C09, { 0x9A, 0x1E, 0x22, 0x6B, 0x0D, 0x43, 0x7F, 0x18 } };

inline QzHost::DxeCore &Core () { return QzHost::HostDxe ().Core (); }
inline QzHost::FakeVariableStore &Store () { return QzHost::HostDxe ().Variables (); }

//
// Bytes.
//
Bytes U16 (std::initializer_list<UINT16> Values);
Bytes U32 (UINT32 Value);
Bytes Concat (std::initializer_list<Bytes> Parts);
Bytes Utf16z (const std::u16string &Text);
std::vector<UINT16> ReadU16 (const Bytes &Data);
std::string Hex (const Bytes &Data);

//
// Variables.
//
void  PutVar (const std::u16string &Name, const EFI_GUID &Guid, const Bytes &Data, UINT32 Attributes = kNvBsRt);
bool  HasVar (const std::u16string &Name, const EFI_GUID &Guid);
Bytes GetVar (const std::u16string &Name, const EFI_GUID &Guid);
void  PutOrder (const std::u16string &Name, std::initializer_list<UINT16> Numbers);
std::vector<UINT16> GetOrder (const std::u16string &Name);
std::u16string BootName (UINT16 Number);

//
// Device paths: nodes without the end node; Path () closes them.
//
Bytes Node (uint8_t Type, uint8_t SubType, const Bytes &Body = {});
Bytes PciRootNode ();
Bytes PciNode (uint8_t Device, uint8_t Function);
Bytes SataNode (UINT16 Port);
Bytes UsbNode (uint8_t Port, uint8_t Interface = 0);
Bytes UsbClassNode (UINT16 Vendor, UINT16 Product, uint8_t Class, uint8_t SubClass, uint8_t Protocol);
Bytes UsbWwidNode (UINT16 Interface, UINT16 Vendor, UINT16 Product, const std::u16string &Serial, bool WithNul = false);
Bytes Ipv4Node ();
Bytes MemMapNode (UINT64 Start);
Bytes FvFileNode (const EFI_GUID &File);
Bytes FileNode (const std::u16string &Name);
Bytes HdNode (UINT32 Partition, uint8_t GuidByte);
Bytes BbsNode (UINT16 DeviceType);
Bytes Path (std::initializer_list<Bytes> Nodes);
inline EFI_DEVICE_PATH_PROTOCOL *Dp (const Bytes &Path) { return (EFI_DEVICE_PATH_PROTOCOL *)Path.data (); }
Bytes PathBytes (const EFI_DEVICE_PATH_PROTOCOL *Path);   // with the end node; empty for NULL
EFI_DEVICE_PATH_PROTOCOL *PoolPath (const Bytes &Path);   // a pool copy the code under test may free

//
// Load options in memory.
//
struct OptionHolder {
  LOAD_OPTION_RECORD  Record;
  OptionHolder () { std::memset (&Record, 0, sizeof (Record)); }
  ~OptionHolder () { FreeLoadOption (&Record); }
  LOAD_OPTION_RECORD *operator-> () { return &Record; }
};

EFI_STATUS MakeOption (LOAD_OPTION_RECORD *Option, UINTN Number, const std::u16string &Description, const Bytes &FilePath,
                       const Bytes &OptionalData = {}, UINT32 ExtAttributes = 0, UINT32 Attributes = LOAD_OPTION_ACTIVE);
// The EFI_LOAD_OPTION image with the trailer, as the library writes it.
Bytes OptionVariable (UINT32 Attributes, const std::u16string &Description, const Bytes &FilePath,
                      const Bytes &OptionalData = {}, bool WithTrailer = true, UINT32 ExtAttributes = 0);

//
// Boot-list settings: QZ_LegacyBootOrder, QZ_UefiBootOrder and QZ_BootOptions.
//
BOOT_ORDER_RECORD MakeRecord (std::initializer_list<UINT16> Numbers, UINT8 ListEnabled = 1,
                              std::initializer_list<UINT8> Enabled = {});
struct BOOT_LISTS {
  BOOT_ORDER_RECORD  Uefi;
  BOOT_ORDER_RECORD  Legacy;
  UINT8              CdromBoot      = 1;
  UINT8              UsbStorageBoot = 1;
};
BOOT_LISTS DefaultBootLists ();
void PutBootLists (const BOOT_LISTS &Lists);

//
// PCDs of a boot (defined before the POST's core exists).
//
struct BOOT_PCDS {
  bool  UpdateMemoryTypeInfo   = false;
  bool  FastBootUsbConnected   = false;
  bool  FactoryModeEnable      = false;
  bool  ColdResetOnTypeChange  = false;
};
void DefineBootPcds (const BOOT_PCDS &Pcds);
bool PcdBool (const std::string &Name);

//
// The POST: the platform reset, BeforeCore configures what must exist before the core (PCDs,
// HOBs), then the image entry with the library constructors. The library's caches and the
// token start empty, as in a freshly loaded image.
//
void StartPost (const std::function<void ()> &BeforeCore = {});

//
// Images. A PE image's headers (machine, subsystem) followed by a tag that makes its bytes
// unique; RegisterBootTarget registers such bytes with the simulated LoadImage, with an entry
// that records what the started image saw.
//
Bytes PeImage (UINT16 Machine, UINT16 Subsystem, const std::string &Tag);

struct TARGET_RUN {
  std::string  Name;
  Bytes        LoadOptions;           // what LoadOptions held, LoadOptionsSize bytes
  bool         LoadOptionsNull = false;
  bool         HasBootCurrent  = false;
  UINT16       BootCurrent     = 0;
  uint64_t     WatchdogLeftNs  = 0;   // 0: disarmed
  bool         ParentNull      = false;
  size_t       ReadyToBootSeen = 0;   // ReadyToBoot signals counted before the entry ran
  Bytes        TokenCopyAtEntry;      // mTokenOptionalData while the image ran
};
std::vector<TARGET_RUN> &TargetRuns ();

// Registers Bytes as an image named Name that returns Result (and, when given, runs During).
void RegisterBootTarget (const Bytes &Image, const std::string &Name, EFI_STATUS Result = EFI_SUCCESS,
                         EFI_STATUS Verdict = EFI_SUCCESS, std::function<void ()> During = {});

// Counts ReadyToBoot signals from now on (a listener in the ReadyToBoot group).
void CountReadyToBoot ();
size_t ReadyToBootCount ();

//
// The trace of a boot: the services BootLoadOption calls, wrapped in the current POST's tables,
// as one list of short lines ("SetVariable BootCurrent 2", "StatusCode 03051001", ...).
//
void TraceBootServices ();
std::vector<std::string> &Trace ();
// Index of the first line that starts with Prefix, or -1.
long TraceIndex (const std::string &Prefix);

// A table row prints as its label in gtest's messages.
#define BOOT_EXEC_CASE_PRINTS_LABEL(Type) \
  friend void PrintTo (const Type &Case, std::ostream *Out) { *Out << Case.Label; }

// gtest names from labels.
template <typename T>
std::string CaseName (const ::testing::TestParamInfo<T> &Info) { return Info.param.Label; }

}  // namespace BootExecTest
