/** @file  Host images: loading a real driver shared object (twice, with separate globals), the
           security verdicts, Exit and entry failures, resets from inside a driver, leaks by image,
           and the export list of every built DXE host image. **/
#include <gtest/gtest.h>

#include "HostDxe.h"
#include "HostStorage.h"
#include "TestDriverProtocol.h"
#include <HostMachine.h>

#include <cstring>
#include <string>

using namespace QzHost;

namespace {

// Loads driver and application images through the simulated core's boot services and checks the
// status, the handle and the state each step leaves behind. SetUp binds a device path to a shared
// object; a test then picks the driver's behaviour with SetMode, calls Load and Start, and
// inspects the core. The last two tests bind an image to a host callback instead, once by firmware
// file GUID and once by file contents. All state hangs off HostDxe () and HostMachine (), which is
// why SetUp resets the platform first. A reset replaces the core, so the helpers look it up again
// on each call.
class DxeImagesTest : public ::testing::Test {
 protected:
  void SetUp () override
  {
    HostPlatformReset ();
    // The same bytes serve as the registration key, the LoadImage argument and the key for
    // SetVerdict, so they are built once and kept in the fixture.
    Path = DevicePathAppend (DevicePathEnd (), FilePathNode (u"\\TestDriver.efi"));
    HostImageFile  File;
    File.Name         = "TestDriver";
    File.SharedObject = QZ_TEST_DRIVER_SO;
    // The registration outlives a POST: the reset test loads this path again in its second POST
    // without registering it anew.
    HostDxe ().RegisterFile (Path, File);
  }
  // Puts the one-byte mode straight into the variable store, without going through SetVariable.
  // The attributes leave out EFI_VARIABLE_NON_VOLATILE, so the mode is gone after a reset and the
  // driver then runs in its default way.
  void SetMode (UINT8 Mode)
  {
    HostDxe ().Variables ().Put (u"TestDriverMode", gQzTestDriverVariableGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS, { Mode });
  }
  // Passes no source buffer, so the core must find the image by Path. The status is returned
  // rather than asserted because several tests expect the load to fail.
  EFI_STATUS Load (EFI_HANDLE *Image)
  {
    DxeCore  &Core = HostDxe ().Core ();
    return Core.BootServices ()->LoadImage (FALSE, Core.CoreImageHandle (), (EFI_DEVICE_PATH_PROTOCOL *)Path.data (),
                                            nullptr, 0, Image);
  }
  // Returns what StartImage reports, which is the driver's own status when it ran. In the reset
  // mode the call does not come back at all.
  EFI_STATUS Start (EFI_HANDLE Image)
  {
    return HostDxe ().Core ().BootServices ()->StartImage (Image, nullptr, nullptr);
  }
  DevicePathBytes  Path;
};

TEST_F (DxeImagesTest, SameDriverLoadedTwiceHasSeparateGlobals)
{
  EFI_HANDLE  First = nullptr, Second = nullptr;
  ASSERT_EQ (Load (&First), EFI_SUCCESS);
  ASSERT_EQ (Load (&Second), EFI_SUCCESS);
  ASSERT_EQ (Start (First), EFI_SUCCESS);
  ASSERT_EQ (Start (Second), EFI_SUCCESS);

  // One handle per started image: both entries installed the same protocol GUID, and neither
  // replaced the other's interface.
  auto  Handles = HostDxe ().Core ().HandlesWith (gQzTestDriverProtocolGuid);
  ASSERT_EQ (Handles.size (), 2u);
  auto  *A = (QZ_TEST_DRIVER_PROTOCOL *)HostDxe ().Core ().Interface (Handles[0], gQzTestDriverProtocolGuid);
  auto  *B = (QZ_TEST_DRIVER_PROTOCOL *)HostDxe ().Core ().Interface (Handles[1], gQzTestDriverProtocolGuid);
  EXPECT_NE (A->Counter, B->Counter);
  // With globals shared between the two loads, the second entry would have counted to 2; a count
  // of 1 in both shows separate copies.
  EXPECT_EQ (A->EntryCount (), 1u);
  EXPECT_EQ (B->EntryCount (), 1u);
  // The log names the installer by the File.Name given in SetUp, not by its path or handle.
  EXPECT_EQ (HostDxe ().Core ().InstallLog ().back ().Caller, "TestDriver");
  EXPECT_EQ (Start (First), EFI_INVALID_PARAMETER);    // started once only

  // The loaded-image protocol describes the load.
  EFI_LOADED_IMAGE_PROTOCOL  *Loaded = nullptr;
  ASSERT_EQ (HostDxe ().Core ().BootServices ()->HandleProtocol (First, &gEfiLoadedImageProtocolGuid, (VOID **)&Loaded),
             EFI_SUCCESS);
  EXPECT_EQ (Loaded->ParentHandle, HostDxe ().Core ().CoreImageHandle ());
  EXPECT_EQ (Loaded->SystemTable, HostDxe ().Core ().SystemTable ());
  EXPECT_EQ (Loaded->ImageCodeType, EfiBootServicesCode);
  EXPECT_GT (Loaded->ImageSize, 0u);
  // Copied into bytes before comparing, so this checks the contents of the path and not the
  // pointer.
  EXPECT_EQ (DevicePathCopy (Loaded->FilePath), Path);
}

TEST_F (DxeImagesTest, SecurityVerdictsHaveTheRealShape)
{
  EFI_HANDLE  Image = nullptr;
  // Access denied means no image at all: Image starts as null and must still be null after the
  // load.
  HostDxe ().SetVerdict (Path, EFI_ACCESS_DENIED);
  EXPECT_EQ (Load (&Image), EFI_ACCESS_DENIED);
  EXPECT_EQ (Image, nullptr);

  // A security violation differs from a denial. The load reports the error but still hands out a
  // handle, StartImage refuses to run it, and the caller has to unload it.
  HostDxe ().SetVerdict (Path, EFI_SECURITY_VIOLATION);
  EXPECT_EQ (Load (&Image), EFI_SECURITY_VIOLATION);
  ASSERT_NE (Image, nullptr);
  EXPECT_EQ (Start (Image), EFI_SECURITY_VIOLATION);
  EXPECT_EQ (HostDxe ().Core ().BootServices ()->UnloadImage (Image), EFI_SUCCESS);

  DevicePathBytes  Missing = DevicePathAppend (DevicePathEnd (), FilePathNode (u"\\Missing.efi"));
  DxeCore          &Core   = HostDxe ().Core ();
  EXPECT_EQ (Core.BootServices ()->LoadImage (FALSE, Core.CoreImageHandle (), (EFI_DEVICE_PATH_PROTOCOL *)Missing.data (),
                                              nullptr, 0, &Image), EFI_NOT_FOUND);
  // A buffer that is no image is a load error; a PE image this host cannot run is unsupported.
  EXPECT_EQ (Core.BootServices ()->LoadImage (FALSE, Core.CoreImageHandle (), nullptr, (VOID *)"MZ..", 4, &Image),
             EFI_LOAD_ERROR);
  // The smallest buffer that looks like PE here: "MZ" at 0, the header offset 0x80 stored at 0x3C,
  // and the signature at 0x80. The four-byte buffer above ends long before 0x3C, hence its
  // different status.
  std::vector<uint8_t>  Pe (0x100, 0);
  Pe[0] = 'M', Pe[1] = 'Z', Pe[0x3C] = 0x80;
  // The signature contains two NUL bytes, so the length is given explicitly; a string copy would
  // stop after "PE".
  std::memcpy (&Pe[0x80], "PE\0\0", 4);
  EXPECT_EQ (Core.BootServices ()->LoadImage (FALSE, Core.CoreImageHandle (), nullptr, Pe.data (), Pe.size (), &Image),
             EFI_UNSUPPORTED);
  // The path is a registered one, so the null parent handle alone makes this call invalid.
  EXPECT_EQ (Core.BootServices ()->LoadImage (FALSE, nullptr, (EFI_DEVICE_PATH_PROTOCOL *)Path.data (), nullptr, 0,
                                              &Image), EFI_INVALID_PARAMETER);
}

TEST_F (DxeImagesTest, ExitAndFailedEntriesUnloadTheImage)
{
  EFI_HANDLE  Image = nullptr;
  SetMode (TEST_DRIVER_MODE_EXIT);
  ASSERT_EQ (Load (&Image), EFI_SUCCESS);
  // StartImage hands back the status the driver left with. As that is an error, the image is
  // unloaded and its handle is dead from here on.
  EXPECT_EQ (Start (Image), EFI_NOT_READY);
  EXPECT_FALSE (HostDxe ().Core ().IsHandle (Image));

  // A failed entry unloads the image; the protocol it left behind points into it: a fault.
  SetMode (TEST_DRIVER_MODE_FAIL);
  ASSERT_EQ (Load (&Image), EFI_SUCCESS);
  EXPECT_EQ (Start (Image), EFI_ABORTED);
  // The fault is recorded in the core's list while StartImage still returns normally. A size of
  // exactly 1 also shows that the Exit run above left no fault, and it guards the index below.
  ASSERT_EQ (HostDxe ().Core ().Faults ().size (), 1u);
  EXPECT_NE (HostDxe ().Core ().Faults ()[0].find ("TestDriver"), std::string::npos);
}

TEST_F (DxeImagesTest, LeaksAreChargedToTheImage)
{
  EFI_HANDLE  Image = nullptr;
  SetMode (TEST_DRIVER_MODE_LEAK);
  ASSERT_EQ (Load (&Image), EFI_SUCCESS);
  ASSERT_EQ (Start (Image), EFI_SUCCESS);
  // Asked for by image name while the driver is still loaded; its entry succeeded, so nothing has
  // unloaded it.
  auto  Leaks = HostDxe ().Core ().Leaks ("TestDriver");
  ASSERT_EQ (Leaks.size (), 1u);
  EXPECT_EQ (Leaks[0].Size, 48u);
}

TEST_F (DxeImagesTest, ResetFromInsideADriverStartsTheNextPostWithOnlyNvStateAndCmos)
{
  constexpr EFI_GUID  Guid = { 0x5, 0x6, 0x7, { 1, 2, 3, 4, 5, 6, 7, 8 } };
  SetMode (TEST_DRIVER_MODE_RESET);
  // Set on the machine and not on the core, so that the check after the POST can show the cell
  // outliving the reset.
  HostMachine ().Cmos ().SetCell (2, 0x6B, 0x01);
  // RunPost turns the reset into a return value: the driver's reset abandons the body in the
  // middle of Start, and Outcome describes the request.
  PostOutcome  Outcome = HostDxe ().RunPost ([&] () {
    EFI_RUNTIME_SERVICES  *Rt = HostDxe ().Core ().RuntimeServices ();
    UINT8                 One = 1;
    // Kept and Dropped differ in the non-volatile attribute alone, so that attribute decides which
    // one is found after the reset.
    Rt->SetVariable (u"Kept", &Guid, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, 1, &One);
    Rt->SetVariable (u"Dropped", &Guid, EFI_VARIABLE_BOOTSERVICE_ACCESS, 1, &One);
    EFI_HANDLE  Image = nullptr;
    // An ASSERT in here leaves just the lambda, not the test; the check of Outcome.Reset below
    // then stops the test.
    ASSERT_EQ (Load (&Image), EFI_SUCCESS);
    Start (Image);
    ADD_FAILURE () << "ResetSystem returned";
  });
  ASSERT_TRUE (Outcome.Reset);
  EXPECT_EQ (Outcome.Request.Type, EfiResetWarm);
  // Must come before the next call of Core (), which brings up a new core on demand and would make
  // HasCore true.
  EXPECT_FALSE (HostDxe ().HasCore ());
  EXPECT_NE (HostDxe ().Variables ().Find (u"Kept", Guid), nullptr);
  EXPECT_EQ (HostDxe ().Variables ().Find (u"Dropped", Guid), nullptr);
  EXPECT_EQ (HostDxe ().Variables ().Find (u"TestDriverMode", gQzTestDriverVariableGuid), nullptr);
  EXPECT_EQ (HostMachine ().Cmos ().Cell (2, 0x6B), 0x01);

  // The next POST is a new core: no handles from before, and the driver starts afresh.
  EXPECT_TRUE (HostDxe ().Core ().HandlesWith (gQzTestDriverProtocolGuid).empty ());
  EFI_HANDLE  Image = nullptr;
  ASSERT_EQ (Load (&Image), EFI_SUCCESS);
  ASSERT_EQ (Start (Image), EFI_SUCCESS);
  auto  *Protocol = (QZ_TEST_DRIVER_PROTOCOL *)HostDxe ().Core ().FirstInterface (gQzTestDriverProtocolGuid);
  EXPECT_EQ (Protocol->EntryCount (), 1u);
  // The first POST is the one that reset inside RunPost, the second the one begun by asking for
  // Core () afterwards.
  EXPECT_EQ (HostDxe ().PostCount (), 2u);
}

TEST_F (DxeImagesTest, FirmwareVolumeFileIsFoundByItsGuidBehindAnyVolumePath)
{
  constexpr EFI_GUID  Diagnostics = { 0xD1A60000, 0x1, 0x2, { 3, 4, 5, 6, 7, 8, 9, 10 } };
  int                 Runs        = 0;
  HostImageFile       Bound;
  Bound.Name        = "Diagnostics";
  Bound.Application = true;
  // Runs is captured by reference, so it has to outlive every start of this image.
  Bound.Entry       = [&Runs] (EFI_HANDLE Image, EFI_SYSTEM_TABLE *SystemTable) {
    Runs++;
    // Exit unwinds to StartImage and does not come back here on success; the return mainly gives
    // the lambda its status type.
    return SystemTable->BootServices->Exit (Image, EFI_ABORTED, 0, nullptr);
  };
  HostDxe ().RegisterFile (DevicePathAppend (DevicePathEnd (), FvFileNode (Diagnostics)), Bound);
  DxeCore          &Core = HostDxe ().Core ();
  // The request has a volume node in front of the file node, while the registration has the file
  // node alone. The load therefore succeeds only if the lookup goes by the file's GUID.
  DevicePathBytes  FromVolume = DevicePathAppend (MakePath ({ DevicePathNode (MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP,
                                                                              &Diagnostics, sizeof (Diagnostics)) }),
                                                  FvFileNode (Diagnostics));
  EFI_HANDLE  Image = nullptr;
  ASSERT_EQ (Core.BootServices ()->LoadImage (FALSE, Core.CoreImageHandle (), (EFI_DEVICE_PATH_PROTOCOL *)FromVolume.data (),
                                              nullptr, 0, &Image), EFI_SUCCESS);
  EXPECT_EQ (Core.BootServices ()->StartImage (Image, nullptr, nullptr), EFI_ABORTED);    // its Exit status
  EXPECT_EQ (Runs, 1);
}

TEST_F (DxeImagesTest, ImagesLoadFromFilesOnVolumesWithTheirVerdict)
{
  // An application on a USB stick's volume, bound to a host callback by its contents.
  std::vector<uint8_t>  App = { 'M', 'Z', 'a', 'p', 'p' };
  int                   Runs = 0;
  HostImageFile         Bound;
  Bound.Name        = "Diagnostics";
  Bound.Application = true;
  Bound.Entry       = [&Runs] (EFI_HANDLE, EFI_SYSTEM_TABLE *) { Runs++; return EFI_SUCCESS; };
  // Keyed by the bytes themselves: a file with these five bytes gets the callback wherever it is
  // stored.
  HostDxe ().RegisterBuffer (App, Bound);
  DevicePathBytes  Volume = MakePath ({ PciRootNode (), PciNode (0x14, 0), UsbNode (1) });
  auto             Files  = HostStorage ().AddVolume (Volume);
  Files->AddFile (u"\\EFI\\BOOT\\BOOTX64.EFI", App);
  Files->AddFile (u"\\notes.txt", { 'h', 'i' });
  // The volume is added first and the core restarted afterwards, so the POST under test begins
  // with the stick present. Core is fetched after this line because the reset replaces it.
  HostDxe ().ResetInto (EfiResetCold);

  DxeCore  &Core = HostDxe ().Core ();
  // Hides the fixture's Load, as these tests need other paths than Path; it also passes TRUE for
  // the boot policy.
  auto     Load  = [&Core] (const DevicePathBytes &File, EFI_HANDLE *Image) {
    return Core.BootServices ()->LoadImage (TRUE, Core.CoreImageHandle (), (EFI_DEVICE_PATH_PROTOCOL *)File.data (),
                                            nullptr, 0, Image);
  };
  // Lower case on purpose: the file was added in upper case, so the lookup has to ignore case.
  DevicePathBytes  Boot = DevicePathAppend (Volume, FilePathNode (u"\\efi\\boot\\bootx64.efi"));
  EFI_HANDLE       Image = nullptr;
  ASSERT_EQ (Load (Boot, &Image), EFI_SUCCESS);
  EXPECT_EQ (Core.ImageName (Image), "Diagnostics");
  ASSERT_EQ (Core.BootServices ()->StartImage (Image, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ (Runs, 1);
  EXPECT_FALSE (Core.IsHandle (Image));           // an application is unloaded when it returns

  // The file exists but its contents are no image, which is a load error; a file that is absent
  // gives EFI_NOT_FOUND instead.
  EXPECT_EQ (Load (DevicePathAppend (Volume, FilePathNode (u"\\notes.txt")), &Image), EFI_LOAD_ERROR);
  EXPECT_EQ (Load (DevicePathAppend (Volume, FilePathNode (u"\\missing.efi")), &Image), EFI_NOT_FOUND);
  HostDxe ().SetVerdict (Boot, EFI_SECURITY_VIOLATION);
  ASSERT_EQ (Load (Boot, &Image), EFI_SECURITY_VIOLATION);
  EXPECT_EQ (Core.BootServices ()->StartImage (Image, nullptr, nullptr), EFI_SECURITY_VIOLATION);
  // Still 1 from the first start: the refused image never reached its entry.
  EXPECT_EQ (Runs, 1);
}

}  // namespace
