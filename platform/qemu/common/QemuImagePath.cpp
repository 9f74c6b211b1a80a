/** @file  File part of a device path as text (QemuImagePath.h). **/
#include <QemuImagePath.h>
#include <DevicePathLib.h>

BOOLEAN
QemuFilePathText (IN CONST EFI_DEVICE_PATH_PROTOCOL *FilePath OPTIONAL, OUT CHAR16 *Path, IN UINTN Chars)
{
  UINTN                           Used = 0;
  CONST EFI_DEVICE_PATH_PROTOCOL  *Node;

  if (Chars == 0) {
    return FALSE;
  }
  Path[0] = 0;
  // Device paths in loaded images are the core's; a bound still guards a malformed one.
  if ((FilePath == NULL) || !IsDevicePathValid (FilePath, 4096)) {
    return FALSE;
  }
  for (Node = FilePath; !IsDevicePathEnd (Node); Node = NextDevicePathNode (Node)) {
    if ((DevicePathType (Node) != MEDIA_DEVICE_PATH) || (DevicePathSubType (Node) != MEDIA_FILEPATH_DP)) {
      continue;
    }
    CONST CHAR16  *Name  = ((CONST FILEPATH_DEVICE_PATH *)Node)->PathName;
    UINTN         Count  = (DevicePathNodeLength (Node) - OFFSET_OF (FILEPATH_DEVICE_PATH, PathName)) / sizeof (CHAR16);
    UINTN         First  = 0;
    // Nodes join with exactly one separator between them.
    if ((Used > 0) && (Count > 0) && (Path[Used - 1] == u'\\') && (Name[0] == u'\\')) {
      First = 1;
    } else if ((Used > 0) && (Count > 0) && (Path[Used - 1] != u'\\') && (Name[0] != u'\\') && (Used + 1 < Chars)) {
      Path[Used++] = u'\\';
    }
    for (UINTN Index = First; (Index < Count) && (Name[Index] != 0) && (Used + 1 < Chars); Index++) {
      Path[Used++] = Name[Index];
    }
  }
  Path[Used] = 0;
  return Used > 0;
}
