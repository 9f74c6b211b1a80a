/** @file  Option predicates: device-path tests, containment and PCI matching, USB/CD-ROM/network
           options against the QZ_BootOptions settings, the boot-order list flags and the
           boot-list cache. **/
#include "BootOptionsFixture.h"

using namespace BootOptionsTest;

namespace {

// Used by the tests that need stored variables. The path suites below work on byte arrays alone
// and therefore have no SetUp.
class PredicatesTest : public ::testing::Test {
 protected:
  void SetUp () override { StartPost (); }
};

//
// Device-path predicates
//
struct PATH_CASE {
  const char  *Label;
  friend void PrintTo (const PATH_CASE &Case, std::ostream *Out) { *Out << Case.Label; }
  // An empty byte string stands for a null pointer. A path without nodes would still hold its end
  // node and so not be empty.
  Bytes       Path;
  // Expected answers in the order in which the test asks for them. More than one can be true, as
  // for Wi-Fi followed by IPv4.
  bool        Ipv4, Ipv6, Wifi, Usb, Sata, Nvme;
};

// A SATA node too short to hold its port fields.
Bytes ShortSataNode () { return Node (MESSAGING_DEVICE_PATH, MSG_SATA_DP, { 1, 0 }); }

class DevicePathPredicates : public ::testing::TestWithParam<PATH_CASE> {};

TEST_P (DevicePathPredicates, Answers)
{
  const PATH_CASE             &Case = GetParam ();
  SATA_DEVICE_PATH            *Sata = nullptr;
  NVME_NAMESPACE_DEVICE_PATH  *Nvme = nullptr;
  // The empty case is turned into nullptr here, so each predicate is also called without a path
  // and has to answer false.
  const EFI_DEVICE_PATH_PROTOCOL  *P = Case.Path.empty () ? nullptr : Dp (Case.Path);

  EXPECT_EQ (IsIpv4DevicePath (P), Case.Ipv4);
  EXPECT_EQ (IsIpv6DevicePath (P), Case.Ipv6);
  EXPECT_EQ (HasWifiNode (P), Case.Wifi);
  EXPECT_EQ (HasUsbNode (P), Case.Usb);
  EXPECT_EQ (FindSataNode (P, &Sata), Case.Sata);
  EXPECT_EQ (FindNvmeNode (P, &Nvme), Case.Nvme);
  // The output pointer is optional: with nullptr the function still has to give the same answer.
  EXPECT_EQ (FindSataNode (P, nullptr), Case.Sata);
  // Nodes sit at any address in a path: fields are copied out, not referenced.
  if (Case.Sata) {
    UINT16  Port;
    // Both the found pointer and the field offset are checked: the row that expects a SATA node
    // builds it with port 3, so a pointer to another node would very likely give a different
    // value.
    std::memcpy (&Port, (const uint8_t *)Sata + OFFSET_OF (SATA_DEVICE_PATH, HBAPortNumber), sizeof (Port));
    EXPECT_EQ (Port, 3);
  }
  if (Case.Nvme) {
    UINT32  Namespace;
    std::memcpy (&Namespace, (const uint8_t *)Nvme + OFFSET_OF (NVME_NAMESPACE_DEVICE_PATH, NamespaceId), sizeof (Namespace));
    EXPECT_EQ (Namespace, 1u);
  }
}

// A walk ends at a zero-length node instead of looping on it.
Bytes ZeroLengthThenUsb () { return Concat ({ PciNode (1, 0), { 0x03, 0x05, 0x00, 0x00 }, UsbNode (), QzHost::DevicePathEnd () }); }

// The IP predicates look at the last node: IPv4 followed by a URI node is not an IPv4 path. Wi-Fi,
// USB, SATA and NVMe nodes are found further up as well, as in SataDisk, where a partition
// follows. A USB class node does not count as a USB node, and a SATA node without room for its
// port is passed over.
INSTANTIATE_TEST_SUITE_P (Paths, DevicePathPredicates, ::testing::Values (
  PATH_CASE { "Null",               {},                                                        false, false, false, false, false, false },
  PATH_CASE { "Ipv4Last",           Path ({ PciRootNode (), PciNode (3, 0), MacNode (), Ipv4Node () }), true, false, false, false, false, false },
  PATH_CASE { "Ipv4ThenUri",        Path ({ PciRootNode (), MacNode (), Ipv4Node (), UriNode () }),   false, false, false, false, false, false },
  PATH_CASE { "Ipv6Last",           Path ({ MacNode (), Ipv6Node () }),                           false, true,  false, false, false, false },
  PATH_CASE { "WifiThenIpv4",       Path ({ PciNode (3, 0), WifiNode (), Ipv4Node () }),          true,  false, true,  false, false, false },
  PATH_CASE { "UsbStick",           Path ({ PciRootNode (), PciNode (0x14, 0), UsbNode (), UsbNode (2) }), false, false, false, true, false, false },
  PATH_CASE { "UsbClassIsNoUsbNode", Path ({ UsbClassNode () }),                                  false, false, false, false, false, false },
  PATH_CASE { "SataDisk",           Path ({ PciRootNode (), PciNode (0x17, 0), SataNode (3), HdNode (1, 0x10) }), false, false, false, false, true, false },
  PATH_CASE { "SataTooShort",       Path ({ PciNode (0x17, 0), ShortSataNode () }),              false, false, false, false, false, false },
  PATH_CASE { "Nvme",               Path ({ PciRootNode (), PciNode (0x1D, 0), NvmeNode () }),    false, false, false, false, false, true },
  PATH_CASE { "ZeroLengthNodeEndsWalk", ZeroLengthThenUsb (),                                     false, false, false, false, false, false }),
  CaseName<PATH_CASE>);

// FindDevicePathNode: the offset of the node found (-1 for none), by type, sub-type and length.
struct FIND_CASE {
  const char  *Label;
  friend void PrintTo (const FIND_CASE &Case, std::ostream *Out) { *Out << Case.Label; }
  Bytes       PathBytes;
  uint8_t     Type;
  uint8_t     SubType;
  // Smallest node length that counts as a hit. A node of the right type that is shorter is skipped
  // and the walk continues behind it.
  UINTN       MinLength;
  // Bytes from the start of the path to the node, or -1 when the search must return nullptr.
  long        Offset;
};

class FindDevicePathNodeCases : public ::testing::TestWithParam<FIND_CASE> {};

TEST_P (FindDevicePathNodeCases, FindsTheFirstLongEnoughNode)
{
  const FIND_CASE                 &Case = GetParam ();
  const EFI_DEVICE_PATH_PROTOCOL  *Found = FindDevicePathNode (Dp (Case.PathBytes), Case.Type, Case.SubType, Case.MinLength);

  // The pointer is turned into an offset so that a failure shows where the walk stopped. Null has
  // to be handled first, as subtracting from it would be meaningless.
  EXPECT_EQ ((Found == nullptr) ? -1L : (long)((const uint8_t *)Found - Case.PathBytes.data ()), Case.Offset);
  // With a minimum of 4, the size of the bare node header, length excludes no walkable node. Only
  // then must the form without a length give the same result.
  if (Case.MinLength == sizeof (EFI_DEVICE_PATH_PROTOCOL)) {
    EXPECT_EQ (FindDevicePathNode (Dp (Case.PathBytes), Case.Type, Case.SubType), Found) << "the short form is the same search";
  }
}

const Bytes  kRoot = PciRootNode ();    // 12 bytes
const Bytes  kShortSata = Node (MESSAGING_DEVICE_PATH, MSG_SATA_DP, { 0, 0 });   // 6 bytes, shorter than a SATA node

// In Second the 12-byte root puts the hit at offset 12. In TooShortSkipped the 6-byte node is
// passed over and the full one behind it is found at 6. NotPastTheEnd places a SATA node behind
// the end node, where it must not be seen. The last two rows begin with lengths 0 and 3: the first
// would keep the walk in place, the second would step into the middle of a header.
INSTANTIATE_TEST_SUITE_P (Paths, FindDevicePathNodeCases, ::testing::Values (
  FIND_CASE { "Second",          Path ({ kRoot, SataNode (1) }), MESSAGING_DEVICE_PATH, MSG_SATA_DP, 4, 12 },
  FIND_CASE { "FirstOfTwo",      Path ({ SataNode (1), SataNode (2) }), MESSAGING_DEVICE_PATH, MSG_SATA_DP, 4, 0 },
  FIND_CASE { "LongEnough",      Path ({ kRoot, SataNode (1) }), MESSAGING_DEVICE_PATH, MSG_SATA_DP, sizeof (SATA_DEVICE_PATH), 12 },
  FIND_CASE { "TooShortSkipped", Path ({ kShortSata, SataNode (3) }), MESSAGING_DEVICE_PATH, MSG_SATA_DP, sizeof (SATA_DEVICE_PATH), 6 },
  FIND_CASE { "TooShortOnly",    Path ({ kRoot, kShortSata }), MESSAGING_DEVICE_PATH, MSG_SATA_DP, sizeof (SATA_DEVICE_PATH), -1 },
  FIND_CASE { "OtherSubType",    Path ({ kRoot, UsbNode () }), MESSAGING_DEVICE_PATH, MSG_SATA_DP, 4, -1 },
  FIND_CASE { "NotPastTheEnd",   Concat ({ Path ({ kRoot }), SataNode (1) }), MESSAGING_DEVICE_PATH, MSG_SATA_DP, 4, -1 },
  FIND_CASE { "ZeroLengthStops", Concat ({ { 0x01, 0x01, 0x00, 0x00 }, SataNode (1), QzHost::DevicePathEnd () }),
              MESSAGING_DEVICE_PATH, MSG_SATA_DP, 4, -1 },
  FIND_CASE { "ThreeByteStops",  Concat ({ { 0x01, 0x01, 0x03, 0x00 }, SataNode (1), QzHost::DevicePathEnd () }),
              MESSAGING_DEVICE_PATH, MSG_SATA_DP, 4, -1 }),
  CaseName<FIND_CASE>);

TEST (FindDevicePathNode, NullPathAndWalkableNodes)
{
  // Bytes 2 and 3 hold the node length, low byte first. 4 is the smallest length that covers the
  // header itself, so 4 can be walked and 3 cannot.
  const uint8_t  Header[] = { 0x01, 0x01, 0x04, 0x00 };
  const uint8_t  Short[]  = { 0x01, 0x01, 0x03, 0x00 };

  EXPECT_EQ (FindDevicePathNode (nullptr, MESSAGING_DEVICE_PATH, MSG_SATA_DP, 4), nullptr);
  EXPECT_EQ (FindDevicePathNode (nullptr, MESSAGING_DEVICE_PATH, MSG_SATA_DP), nullptr);
  EXPECT_TRUE (IsWalkableDevicePathNode (Header));
  EXPECT_FALSE (IsWalkableDevicePathNode (Short));
}

TEST (IsDevicePathEqual, NeedsBothPathsOfEqualSizeAndBytes)
{
  // A and B are separate buffers with the same bytes, so equality has to come from content, not
  // from the address.
  const Bytes  A = Path ({ PciRootNode (), PciNode (2, 0) });
  const Bytes  B = Path ({ PciRootNode (), PciNode (2, 0) });
  const Bytes  C = Path ({ PciRootNode (), PciNode (2, 1) });
  // D has A's nodes and one more. It is compared both ways round, because a comparison over the
  // first path's length alone could accept one direction.
  const Bytes  D = Path ({ PciRootNode (), PciNode (2, 0), UsbNode () });

  EXPECT_TRUE (IsDevicePathEqual (Dp (A), Dp (B)));
  EXPECT_FALSE (IsDevicePathEqual (Dp (A), Dp (C)));
  EXPECT_FALSE (IsDevicePathEqual (Dp (A), Dp (D)));
  EXPECT_FALSE (IsDevicePathEqual (Dp (D), Dp (A)));
  // Two missing paths are not equal, so a caller cannot take two options without a path for the
  // same one.
  EXPECT_FALSE (IsDevicePathEqual (nullptr, nullptr));
  EXPECT_FALSE (IsDevicePathEqual (Dp (A), nullptr));
}

struct MATCH_CASE {
  const char  *Label;
  friend void PrintTo (const MATCH_CASE &Case, std::ostream *Out) { *Out << Case.Label; }
  Bytes       A;
  Bytes       B;
  // When true, network paths are paired by kind, so nodes such as the MAC address may differ
  // between them. When false, the forms without this parameter are called too and must agree.
  bool        MatchNetworkType;
  bool        Match;     // MatchOptionDevicePath
  bool        Within;    // IsDevicePathWithin (A, B)
};

// A whole disk and, in kSataFull, a partition on it. The end node of the shorter path must be left
// out of the comparison, as the longer one has its partition node at that place.
const Bytes  kSataPrefix = Path ({ PciRootNode (), PciNode (0x1F, 2), SataNode (0) });
const Bytes  kSataFull   = Path ({ PciRootNode (), PciNode (0x1F, 2), SataNode (0), HdNode (1, 0x20) });

class MatchOptionDevicePathCases : public ::testing::TestWithParam<MATCH_CASE> {};

TEST_P (MatchOptionDevicePathCases, Matches)
{
  const MATCH_CASE  &Case = GetParam ();
  const EFI_DEVICE_PATH_PROTOCOL  *A = Case.A.empty () ? nullptr : Dp (Case.A);
  const EFI_DEVICE_PATH_PROTOCOL  *B = Case.B.empty () ? nullptr : Dp (Case.B);

  // Both functions get the same arguments. In each row of the table their expected answers agree,
  // but they are kept in separate columns so that either can be wrong on its own.
  EXPECT_EQ (MatchOptionDevicePath (A, B, Case.MatchNetworkType), Case.Match);
  EXPECT_EQ (IsDevicePathWithin (A, B, Case.MatchNetworkType), Case.Within);
  if (!Case.MatchNetworkType) {
    EXPECT_EQ (MatchOptionDevicePath (A, B), Case.Match) << "boot-execution form";
    EXPECT_EQ (IsDevicePathWithin (A, B), Case.Within) << "boot-execution form";
  }
}

// Containment goes one way: the disk is within the partition's path, not the reverse. The inner
// nodes may begin later in B, as in PciSameNodesElsewhere, but must keep their order. A path with
// only an end node is within the other path, while a null one matches nothing. With network
// matching on, two IPv4 paths pair although only A has a MAC node; IPv4 and IPv6 still do not.
INSTANTIATE_TEST_SUITE_P (Cases, MatchOptionDevicePathCases, ::testing::Values (
  MATCH_CASE { "SataPrefixOfPartition", kSataPrefix, kSataFull, false, true, true },
  MATCH_CASE { "PartitionNotInPrefix", kSataFull, kSataPrefix, false, false, false },
  MATCH_CASE { "FirstPciDiffers", kSataPrefix, Path ({ PciRootNode (), PciNode (0x17, 0), SataNode (0), HdNode (1, 0x20) }), false, false, false },
  MATCH_CASE { "PciSameNodesElsewhere", Path ({ PciNode (0x1F, 2), SataNode (0) }), Path ({ PciRootNode (), PciNode (0x1F, 2), SataNode (0) }), false, true, true },
  MATCH_CASE { "NoPciNodesInA", Path ({ SataNode (0) }), kSataFull, false, true, true },
  MATCH_CASE { "BEndsBeforePci", Path ({ PciNode (1, 0), PciNode (2, 0) }), Path ({ PciNode (1, 0) }), false, false, false },
  MATCH_CASE { "NodeOrderMatters", Path ({ SataNode (0), PciNode (0x1F, 2) }), kSataFull, false, false, false },
  MATCH_CASE { "EmptyInner", Path ({}), kSataFull, false, true, true },
  MATCH_CASE { "NullA", {}, kSataFull, false, false, false },
  MATCH_CASE { "Ipv4PairsWithType", Path ({ PciNode (3, 0), MacNode (), Ipv4Node () }), Path ({ PciNode (3, 0), Ipv4Node () }), true, true, true },
  MATCH_CASE { "Ipv4PairsWithoutType", Path ({ PciNode (3, 0), MacNode (), Ipv4Node () }), Path ({ PciNode (3, 0), Ipv4Node () }), false, false, false },
  MATCH_CASE { "Ipv4AgainstIpv6", Path ({ PciNode (3, 0), MacNode (), Ipv4Node () }), Path ({ PciNode (3, 0), MacNode (), Ipv6Node () }), true, false, false },
  MATCH_CASE { "WifiBoth", Path ({ PciNode (4, 0), WifiNode () }), Path ({ PciNode (4, 0), UsbNode (), WifiNode (), Ipv6Node () }), true, true, true }),
  CaseName<MATCH_CASE>);

//
// Option kinds against the settings
//
struct KIND_CASE {
  const char  *Label;
  friend void PrintTo (const KIND_CASE &Case, std::ostream *Out) { *Out << Case.Label; }
  Bytes       FilePath;
  // For BBS options this starts with a 16-bit index, low byte first, that helps to decide whether
  // the option is USB.
  Bytes       OptionalData;
  UINT32      ExtAttributes;
  Bytes       Settings;          // QZ_BootOptions; empty: missing
  bool        Usb;
  bool        Cdrom;
  bool        Network;
  // Expected answer of IsBootOptionTypeEnabled, which depends on the option's kind and the
  // settings, not on the flags in the boot-order lists.
  bool        Enabled;
};

// Of the six bytes, byte 0 is the network setting, byte 4 the CD-ROM setting and byte 5 the USB
// setting. Each of the next two constants clears just one of them.
const Bytes  kAllOn   = { 1, 0, 0, 0, 1, 1 };
const Bytes  kUsbOff  = { 1, 0, 0, 0, 1, 0 };
const Bytes  kCdOff   = { 1, 0, 0, 0, 0, 1 };
// The class is a field inside ExtAttributes, so its value has to be shifted into place before it
// is passed to MakeOption.
const UINT32 kRemovable = LOAD_OPTION_CLASS_REMOVABLE << EXT_ATTR_CLASS_SHIFT;
const UINT32 kFixed     = LOAD_OPTION_CLASS_FIXED << EXT_ATTR_CLASS_SHIFT;
const Bytes  kUsbPath   = Path ({ PciRootNode (), PciNode (0x14, 0), UsbNode () });
const Bytes  kSataPath  = Path ({ PciRootNode (), PciNode (0x17, 0), SataNode (1) });
const Bytes  kPxePath   = Path ({ PciRootNode (), PciNode (0x1C, 0), MacNode (), Ipv4Node () });

class OptionKinds : public ::testing::TestWithParam<KIND_CASE> {
 protected:
  void SetUp () override
  {
    StartPost ();
    // Both records are stored, though empty, because the boot-list cache loads only when they and
    // QZ_BootOptions are present. In rows without settings, QZ_BootOptions is then the only one
    // missing.
    PutRecord (u"QZ_UefiBootOrder", MakeRecord ({}));
    PutRecord (u"QZ_LegacyBootOrder", MakeRecord ({}));
  }
};

TEST_P (OptionKinds, Classify)
{
  const KIND_CASE  &Case = GetParam ();
  OptionHolder     Option;

  // The settings are stored before the first predicate is called, since a boot-list cache that is
  // already loaded does not see later changes.
  if (!Case.Settings.empty ()) {
    PutVar (u"QZ_BootOptions", gQzVendorVariableGuid, Case.Settings);
  }
  ASSERT_EQ (MakeOption (&Option.Record, 1, u"o", Case.FilePath, Case.OptionalData, Case.ExtAttributes), EFI_SUCCESS);

  EXPECT_EQ (IsUsbBootOption (&Option.Record), Case.Usb);
  EXPECT_EQ (IsCdromBootOption (&Option.Record), Case.Cdrom);
  EXPECT_EQ (IsNetworkBootOption (&Option.Record), Case.Network);
  EXPECT_EQ (IsBootOptionTypeEnabled (&Option.Record), Case.Enabled);
}

// BBS index 18 is USB and 17 is not, and one byte of optional data is too short to be read as an
// index. The removable class means CD-ROM only if the option is neither USB nor network. Network
// options stay enabled with USB off, even behind a USB node, and so do fixed disks. Without
// settings USB and CD-ROM are off; the five-byte settings have the CD-ROM byte set but are too
// short to be used.
INSTANTIATE_TEST_SUITE_P (Options, OptionKinds, ::testing::Values (
  KIND_CASE { "BbsIndex18UsbOff",      Path ({ BbsNode (BBS_TYPE_HARDDRIVE) }), U16 ({ 18 }), kFixed, kUsbOff, true, false, false, false },
  KIND_CASE { "BbsIndex18UsbOn",       Path ({ BbsNode (BBS_TYPE_HARDDRIVE) }), U16 ({ 18 }), kFixed, kAllOn, true, false, false, true },
  KIND_CASE { "BbsNetworkIndex19",     Path ({ BbsNode (BBS_TYPE_EMBEDDED_NETWORK) }), U16 ({ 19 }), kFixed, kUsbOff, true, false, false, true },
  KIND_CASE { "BbsIndex17NotUsb",      Path ({ BbsNode (BBS_TYPE_HARDDRIVE) }), U16 ({ 17 }), kFixed, kUsbOff, false, false, false, true },
  KIND_CASE { "BbsIndexOneByte",       Path ({ BbsNode (BBS_TYPE_HARDDRIVE) }), { 18 }, kFixed, kUsbOff, false, false, false, true },
  KIND_CASE { "BbsCdromType3",         Path ({ BbsNode (BBS_TYPE_CDROM) }), U16 ({ 2 }), kRemovable, kCdOff, false, true, false, false },
  KIND_CASE { "BbsNetworkNotCdrom",    Path ({ BbsNode (BBS_TYPE_EMBEDDED_NETWORK) }), U16 ({ 22 }), kRemovable, kCdOff, false, false, false, true },
  KIND_CASE { "UsbRemovableByUsbByte", kUsbPath, {}, kRemovable, kCdOff, true, false, false, true },
  KIND_CASE { "UsbRemovableUsbOff",    kUsbPath, {}, kRemovable, kUsbOff, true, false, false, false },
  KIND_CASE { "UsbClassShortForm",     Path ({ UsbClassNode () }), {}, 0, kUsbOff, true, false, false, false },
  KIND_CASE { "UsbNetworkAlwaysOn",    Path ({ PciNode (0x14, 0), UsbNode (), MacNode (), Ipv4Node () }), {}, 0, kUsbOff, true, false, true, true },
  KIND_CASE { "CdromCdOff",            kSataPath, {}, kRemovable, kCdOff, false, true, false, false },
  KIND_CASE { "CdromCdOn",             kSataPath, {}, kRemovable, kAllOn, false, true, false, true },
  KIND_CASE { "NetworkRemovableClass", kPxePath, {}, kRemovable, kCdOff, false, false, true, true },
  KIND_CASE { "FixedDiskAlways",       kSataPath, {}, kFixed, kUsbOff, false, false, false, true },
  KIND_CASE { "NoSettingsUsbOff",      kUsbPath, {}, 0, {}, true, false, false, false },
  KIND_CASE { "NoSettingsCdromOff",    kSataPath, {}, kRemovable, {}, false, true, false, false },
  KIND_CASE { "ShortSettingsIgnored",  kSataPath, {}, kRemovable, { 1, 0, 0, 0, 1 }, false, true, false, false }),
  CaseName<KIND_CASE>);

TEST_F (PredicatesTest, NullOptions)
{
  // Null gives false throughout, so a null option is neither enabled by type nor disabled in the
  // list. The last two answers are therefore not opposites of each other.
  EXPECT_FALSE (IsUsbBootOption (nullptr));
  EXPECT_FALSE (IsCdromBootOption (nullptr));
  EXPECT_FALSE (IsNetworkBootOption (nullptr));
  EXPECT_FALSE (IsBootOptionTypeEnabled (nullptr));
  EXPECT_FALSE (IsBootOptionDisabledInList (nullptr));
}

TEST_F (PredicatesTest, IsNetworkBootEnabledReadsByteZeroAfresh)
{
  // A missing variable counts as network boot off.
  EXPECT_FALSE (IsNetworkBootEnabled ());
  // Bytes 4 and 5 are 0 here, so the answer depends on byte 0 alone. Each later PutVar must show
  // at once, unlike changes to data held by the boot-list cache.
  PutVar (u"QZ_BootOptions", gQzVendorVariableGuid, { 1, 0, 0, 0, 0, 0 });
  EXPECT_TRUE (IsNetworkBootEnabled ());
  PutVar (u"QZ_BootOptions", gQzVendorVariableGuid, { 2, 0, 0, 0, 0, 0 });
  EXPECT_FALSE (IsNetworkBootEnabled ()) << "exactly 1";
  PutVar (u"QZ_BootOptions", gQzVendorVariableGuid, { 0, 0, 0, 0, 0, 0 });
  EXPECT_FALSE (IsNetworkBootEnabled ());
}

//
// Boot-order lists and the cache
//
TEST_F (PredicatesTest, DisabledInListLooksInTheRecordOfTheOptionsKind)
{
  OptionHolder  Uefi;
  OptionHolder  Bbs;

  // The two records give opposite flags: 5 is disabled in the UEFI list and enabled in the legacy
  // list, 4 the other way round. Looking in the wrong record therefore gives the wrong answer each
  // time.
  PutRecord (u"QZ_UefiBootOrder", MakeRecord ({ 4, 5 }, {}, { 1, 0 }));
  PutRecord (u"QZ_LegacyBootOrder", MakeRecord ({ 5, 4 }, {}, { 1, 0 }));
  // Needed although no setting is tested here: without QZ_BootOptions the cache does not load and
  // nothing is reported as disabled.
  PutVar (u"QZ_BootOptions", gQzVendorVariableGuid, kAllOn);
  ASSERT_EQ (MakeOption (&Uefi.Record, 5, u"u", kSataPath), EFI_SUCCESS);
  // The BBS path makes this a legacy option. Its number is the same 5 as the UEFI option's, so the
  // number alone cannot pick the list.
  ASSERT_EQ (MakeOption (&Bbs.Record, 5, u"b", Path ({ BbsNode (BBS_TYPE_HARDDRIVE) }), U16 ({ 1 })), EFI_SUCCESS);

  EXPECT_TRUE (IsBootOptionDisabledInList (&Uefi.Record));
  EXPECT_FALSE (IsBootOptionDisabledInList (&Bbs.Record)) << "5 is enabled in the legacy list";
  Bbs->OptionNumber = 4;
  EXPECT_TRUE (IsBootOptionDisabledInList (&Bbs.Record));
  Uefi->OptionNumber = 9;
  EXPECT_FALSE (IsBootOptionDisabledInList (&Uefi.Record)) << "not listed";
  // An option without a number cannot be in a list, so it is not disabled by one.
  Uefi->OptionNumber = LOAD_OPTION_NUMBER_UNASSIGNED;
  EXPECT_FALSE (IsBootOptionDisabledInList (&Uefi.Record));
}

TEST_F (PredicatesTest, CacheNeedsAllThreeAndIsKeptOnceLoaded)
{
  OptionHolder  Uefi;

  PutRecord (u"QZ_UefiBootOrder", MakeRecord ({ 5 }, {}, { 0 }));
  PutRecord (u"QZ_LegacyBootOrder", MakeRecord ({}));
  ASSERT_EQ (MakeOption (&Uefi.Record, 5, u"u", kSataPath), EFI_SUCCESS);
  // Counted after MakeOption, so the option's own allocations are in the figure and a difference
  // later can come only from the cache load.
  size_t  Live = Core ().LiveAllocations ().size ();

  EXPECT_FALSE (LoadBootListCache ()) << "QZ_BootOptions is missing";
  // Two of the three variables can be read before or after the missing one is noticed. Buffers
  // obtained for them must be given back, or each failed attempt would leak.
  EXPECT_EQ (Core ().LiveAllocations ().size (), Live) << "nothing is kept";
  // The stored record does disable 5, but with no cache to consult the answer is "not disabled".
  EXPECT_FALSE (IsBootOptionDisabledInList (&Uefi.Record));

  PutVar (u"QZ_BootOptions", gQzVendorVariableGuid, kAllOn);
  EXPECT_TRUE (LoadBootListCache ()) << "the next call tries again";
  EXPECT_TRUE (IsBootOptionDisabledInList (&Uefi.Record));

  // The stored flag goes from 0 to 1 while the cached copy keeps 0, so the answer shows which of
  // the two was used.
  PutRecord (u"QZ_UefiBootOrder", MakeRecord ({ 5 }, {}, { 1 }));
  EXPECT_TRUE (IsBootOptionDisabledInList (&Uefi.Record)) << "later changes are not seen through the cache";
  // FALSE asks for no reload: the call succeeds with the cache it has, and the old flag stays in
  // force.
  EXPECT_TRUE (LoadBootListCache (FALSE));
  EXPECT_TRUE (IsBootOptionDisabledInList (&Uefi.Record));
  // TRUE replaces the cached lists with what is stored now, and only after this does 5 count as
  // enabled.
  EXPECT_TRUE (LoadBootListCache (TRUE)) << "fast-boot form: a reload sees the new record";
  EXPECT_FALSE (IsBootOptionDisabledInList (&Uefi.Record));
}

}  // namespace
