/** @file  Prototypes shared by the service files of the simulated DXE core. Each file fills its
           members of the service tables; DxeCore.cpp builds the tables from them. **/
#pragma once
#include "HostDxe.h"
#include <HostMachine.h>

namespace QzHost {

void FillHandleServices (EFI_BOOT_SERVICES &Bs);     // DxeHandles.cpp
void FillEventServices (EFI_BOOT_SERVICES &Bs);      // DxeEvents.cpp
void FillMemoryServices (EFI_BOOT_SERVICES &Bs);     // DxeMemory.cpp
void FillImageServices (EFI_BOOT_SERVICES &Bs);      // DxeImages.cpp
void FillMiscServices (EFI_BOOT_SERVICES &Bs);       // DxeCore.cpp
void FillRuntimeServices (EFI_RUNTIME_SERVICES &Rt); // DxeRuntime.cpp

uint32_t Crc32 (const void *Data, size_t Size);
void     UpdateTableCrc (EFI_TABLE_HEADER *Header, size_t Size);
// The core the service tables belong to; a fault when no POST is running.
DxeCore &CurrentCore ();
// Name of the image that called a service, from the service's return address.
#define QZ_CALLER()  CurrentCore ().CallerOf (__builtin_return_address (0))
// Unloads every image of a core being thrown away (DxeImages.cpp).
void     UnloadAllImages (DxeCore &Core);
// Gives back every pool buffer, quarantined buffer and page range of a core (DxeMemory.cpp).
void     ReleaseMemory (DxeCore &Core);
// Gives a new core its own image handle (DxeImages.cpp).
void     CreateCoreImage (DxeCore &Core);
// Installs the services the platform provides from the start of every POST (DxeServices.cpp).
void     InstallPlatformServices (DxeCore &Core);
void     InstallHii (DxeCore &Core);          // HiiConfig.cpp
void     InstallSmbios (DxeCore &Core);       // Smbios.cpp
void     InstallServices (DxeCore &Core);     // PlatformServices.cpp: PCD, status code, SMM, DXE services
void     ResetServiceFakes ();                // PlatformServices.cpp
void     InstallDoubles (DxeCore &Core);      // Doubles.cpp: the tables installed every POST
void     ResetDoubles ();
void     InstallConsole (DxeCore &Core);      // Console.cpp
void     InstallStorage (DxeCore &Core);      // Storage.cpp: disks, partition driver, volumes, USB
void     ResetModels ();                      // DxeServices.cpp: every machine-side model
// The per-POST state object of a service, made on first use.
template <class T>
T &
CoreService (DxeCore &Core, const char *Name)
{
  auto  &Slot = Core.mServices[Name];
  if (!Slot) {
    Slot = std::make_shared<T> ();
  }
  return *static_cast<T *> (Slot.get ());
}
// Copies of ImageRecord text for reports.
std::u16string ReadString16 (const CHAR16 *Text, size_t MaxChars = 4096);

}  // namespace QzHost
