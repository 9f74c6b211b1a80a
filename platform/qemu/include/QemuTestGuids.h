/** @file  GUIDs of the QEMU test drivers and applications (platform/qemu), used by nothing else. **/
#pragma once
#include <UefiBaseType.h>

// Vendor GUID of the variable QzVarWriterDxe writes, for the shell's dmpstore to show.
inline constexpr EFI_GUID gQzQemuProbeVariableGuid = {
  0x5119F973, 0xD761, 0x42BB, { 0x86, 0x79, 0x17, 0xBD, 0x5F, 0x29, 0x05, 0x87 }
};
#define QZ_QEMU_PROBE_VARIABLE_NAME  u"QzQemuProbe"
// The bytes it writes: ASCII "QZ-PROBE" and a format byte.
#define QZ_QEMU_PROBE_VARIABLE_DATA  { 'Q', 'Z', '-', 'P', 'R', 'O', 'B', 'E', 0x01 }
