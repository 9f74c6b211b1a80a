// File part of a device path as text: nodes joined with one separator, other nodes skipped,
// malformed paths refused, output cut to the buffer.
#include <QemuImagePath.h>

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Appends one node: type, subtype, a 16-bit length with its low byte first, then the data. The
// length counts the 4 header bytes too, so the PCI node with 2 data bytes gets 6, stored as 06 00.
void
AddNode (std::vector<UINT8> &Path, UINT8 Type, UINT8 SubType, const std::vector<UINT8> &Data)
{
  UINT16  Length = (UINT16)(4 + Data.size ());
  Path.insert (Path.end (), { Type, SubType, (UINT8)(Length & 0xFF), (UINT8)(Length >> 8) });
  Path.insert (Path.end (), Data.begin (), Data.end ());
}

void
AddFile (std::vector<UINT8> &Path, const std::u16string &Name)
{
  std::vector<UINT8>  Data;
  for (char16_t C : Name) {
    // Each character goes in low byte first. The two zero bytes added after the loop end the name
    // and count towards the node's length.
    Data.push_back ((UINT8)(C & 0xFF));
    Data.push_back ((UINT8)(C >> 8));
  }
  Data.insert (Data.end (), { 0, 0 });
  AddNode (Path, MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, Data);
}

void
AddEnd (std::vector<UINT8> &Path)
{
  AddNode (Path, END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {});
}

std::u16string
TextOf (const std::vector<UINT8> &Path, UINTN Chars, BOOLEAN *Found)
{
  // One element more than the callee is told about. It must still hold '#' afterwards, which
  // catches a write one past the end.
  std::vector<CHAR16>  Out (Chars + 1, u'#');
  *Found = QemuFilePathText ((const EFI_DEVICE_PATH_PROTOCOL *)Path.data (), Out.data (), Chars);
  EXPECT_EQ (Out[Chars], u'#') << "wrote past the buffer";
  // Reads up to the first zero, so it relies on the callee ending the text inside the buffer, even
  // when it returns FALSE.
  return std::u16string (Out.data ());
}

TEST (QemuFilePathTextTest, OneFileNode)
{
  std::vector<UINT8>  Path;
  BOOLEAN             Found;
  AddFile (Path, u"\\QzShimDxe.efi");
  AddEnd (Path);
  EXPECT_EQ (TextOf (Path, 64, &Found), u"\\QzShimDxe.efi");
  EXPECT_TRUE (Found);
}

TEST (QemuFilePathTextTest, NodesJoinWithOneSeparatorAndOthersAreSkipped)
{
  std::vector<UINT8>  Path;
  BOOLEAN             Found;
  AddNode (Path, HARDWARE_DEVICE_PATH, HW_PCI_DP, { 2, 0x1F });
  AddFile (Path, u"\\EFI");
  // "\EFI" and "Qz\" meet without a separator, so one is added. "Qz\" and "\Shim.efi" bring two,
  // so one is dropped.
  AddFile (Path, u"Qz\\");
  AddFile (Path, u"\\Shim.efi");
  AddEnd (Path);
  EXPECT_EQ (TextOf (Path, 64, &Found), u"\\EFI\\Qz\\Shim.efi");
}

TEST (QemuFilePathTextTest, NoFileNodeGivesNothing)
{
  std::vector<UINT8>  Path;
  BOOLEAN             Found;
  // This node shares the media type with a file-path node and differs only in its subtype, so a
  // match on type alone would fail here.
  AddNode (Path, MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, std::vector<UINT8> (16, 0xAB));
  AddEnd (Path);
  EXPECT_EQ (TextOf (Path, 64, &Found), u"");
  EXPECT_FALSE (Found);
}

TEST (QemuFilePathTextTest, NullPathAndEmptyBuffer)
{
  CHAR16  Out[4] = { u'x', u'y', u'z', 0 };
  EXPECT_FALSE (QemuFilePathText (nullptr, Out, 4));
  EXPECT_EQ (Out[0], 0);
  // The first call cleared this element. It is set again to show that a size of 0 leaves the
  // buffer untouched, without even a terminator.
  Out[0] = u'x';
  std::vector<UINT8>  Path;
  AddFile (Path, u"\\A.efi");
  AddEnd (Path);
  EXPECT_FALSE (QemuFilePathText ((const EFI_DEVICE_PATH_PROTOCOL *)Path.data (), Out, 0));
  EXPECT_EQ (Out[0], u'x');
}

TEST (QemuFilePathTextTest, CutToTheBuffer)
{
  std::vector<UINT8>  Path;
  BOOLEAN             Found;
  AddFile (Path, u"\\VeryLongName.efi");
  AddEnd (Path);
  // Six elements hold five characters and the terminator. A cut name still counts as found.
  EXPECT_EQ (TextOf (Path, 6, &Found), u"\\Very");
  EXPECT_TRUE (Found);
}

TEST (QemuFilePathTextTest, MalformedPathIsRefused)
{
  std::vector<UINT8>  Path;
  BOOLEAN             Found;
  AddFile (Path, u"\\A.efi");
  // The file node comes first, so bytes 2 and 3 of Path are its length, which was 18: 4 for the
  // header and 14 for seven characters including the terminator.
  Path[2] = 2;  // a node length below the header size
  Path[3] = 0;
  AddEnd (Path);
  EXPECT_EQ (TextOf (Path, 64, &Found), u"");
  EXPECT_FALSE (Found);
}

}  // namespace
