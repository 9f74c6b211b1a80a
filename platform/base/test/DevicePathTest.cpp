/** @file  Device-path helpers on hand-built paths: the bounded walks (zero-length and short
           nodes end a walk, nodes past MaxSize are rejected), node accessors on unaligned
           nodes, and the allocating helpers over a tracking pool. Paths live in exactly sized
           heap buffers so ASan catches any read past them. **/
#include <DevicePathLib.h>
#include <MemoryAllocationLib.h>
#include "FakeBootServices.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<UINT8>;

Bytes Join (std::initializer_list<Bytes> Parts)
{
  Bytes  All;
  for (const Bytes &Part : Parts) {
    All.insert (All.end (), Part.begin (), Part.end ());
  }
  return All;
}

// The node holds Function before Device, the reverse of the parameter order: PciNode (2, 3) ends
// in the bytes 3, 2. The length 6 is stored low byte first and includes the 4-byte header.
Bytes PciNode (UINT8 Device, UINT8 Function)
{
  return { HARDWARE_DEVICE_PATH, HW_PCI_DP, 6, 0, Function, Device };
}

const EFI_GUID  mOtherProtocolGuid = { 0x0F1E2D3C, 0x4B5A, 0x6978, { 0x87, 0x96, 0xA5, 0xB4, 0xC3, 0xD2, 0xE1, 0xF0 } };

// Both end nodes are a bare 4-byte header and differ only in subtype: this one closes the whole
// path, while mEndInstance separates two instances within it.
const Bytes  mEnd         = { END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0 };
const Bytes  mEndInstance = { END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE, 4, 0 };

// A copy of the bytes in a heap block of exactly their size.
struct HeapPath {
  std::unique_ptr<UINT8[]>  Block;
  size_t                    Size;

  // Empty data still gets a one-byte block, but Size stays 0. The block is freed with this object,
  // so a pointer from Path () must not outlive it.
  explicit HeapPath (const Bytes &Data) : Block (new UINT8[Data.empty () ? 1 : Data.size ()]), Size (Data.size ())
  {
    std::memcpy (Block.get (), Data.data (), Data.size ());
  }
  const EFI_DEVICE_PATH_PROTOCOL *Path () const { return (const EFI_DEVICE_PATH_PROTOCOL *)Block.get (); }
};

// Copies exactly Size bytes without looking at the nodes, so the caller must know that many are
// readable.
Bytes PathBytes (const EFI_DEVICE_PATH_PROTOCOL *Path, size_t Size)
{
  return Bytes ((const UINT8 *)Path, (const UINT8 *)Path + Size);
}

struct WALK_CASE {
  const char  *Label;
  Bytes       Data;
  UINTN       MaxSize;
  bool        Valid;
  bool        SizeSafe;      // GetDevicePathSize stays inside Data (the path ends or a short node stops it)
  // Expected result of the walk that takes no limit. It is independent of Valid: with MaxSize 9
  // the 10-byte path is invalid, yet its size is still 10. A 0 stands for a damaged path, or is
  // just a filler where SizeSafe is false.
  UINTN       Size;
};

// PciThenEnd is 6 + 4 = 10 bytes, so a limit of 10 passes and 9 fails. In ZeroLengthAfterNode the
// good first node does not count: the size is 0, not 6. NodePastMaxSize claims 0x20 bytes in a
// 10-byte block, and HeaderCutByMaxSize stops after two bytes of a header, before its length
// field. TwoInstances adds up to 6 + 4 + 6 + 4 = 20, because an end-instance node does not finish
// the walk.
const std::vector<WALK_CASE>  mWalkCases = {
  { "PciThenEnd",           Join ({ PciNode (2, 0), mEnd }),                                   10,  true,  true,  10 },
  { "EndOnly",              mEnd,                                                               4,   true,  true,  4  },
  { "MaxSizeBeyondPath",    Join ({ PciNode (2, 0), mEnd }),                                   100, true,  true,  10 },
  { "MaxSizeOneShort",      Join ({ PciNode (2, 0), mEnd }),                                   9,   false, true,  10 },
  { "MaxSizeZero",          Join ({ PciNode (2, 0), mEnd }),                                   0,   false, true,  10 },
  { "ZeroLengthNode",       Join ({ Bytes { 1, 1, 0, 0 }, mEnd }),                             8,   false, true,  0  },
  { "ZeroLengthAfterNode",  Join ({ PciNode (2, 0), Bytes { 4, 4, 0, 0 }, mEnd }),             14,  false, true,  0  },
  { "NodeShorterThanHeader", Join ({ Bytes { 1, 1, 3, 0 }, mEnd }),                            8,   false, true,  0  },
  { "NodePastMaxSize",      Join ({ Bytes { 1, 1, 0x20, 0, 0, 0 }, mEnd }),                    10,  false, false, 0  },
  { "NodeEndsPastMaxSize",  Join ({ PciNode (2, 0), mEnd }),                                   5,   false, true,  10 },
  { "NoEndNode",            PciNode (2, 0),                                                     6,   false, false, 0  },
  { "HeaderCutByMaxSize",   Join ({ PciNode (2, 0), Bytes { END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE } }), 8, false, false, 0 },
  { "EndNodeWrongLength",   Bytes { END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 5, 0, 0 }, 5, false, true, 0 },
  { "TwoInstances",         Join ({ PciNode (2, 0), mEndInstance, PciNode (3, 1), mEnd }),     20,  true,  true,  20 },
};

class DevicePathWalkTest : public ::testing::TestWithParam<WALK_CASE> {};

TEST_P (DevicePathWalkTest, BoundedWalk)
{
  const WALK_CASE  &Case = GetParam ();
  HeapPath         Path (Case.Data);

  EXPECT_EQ (IsDevicePathValid (Path.Path (), Case.MaxSize), Case.Valid);
  // GetDevicePathSize has no limit to stop it, so on a path without a reachable end it would read
  // outside the heap block and ASan would abort the run.
  if (Case.SizeSafe) {
    EXPECT_EQ (GetDevicePathSize (Path.Path ()), Case.Size);
  }
}

INSTANTIATE_TEST_SUITE_P (Paths, DevicePathWalkTest, ::testing::ValuesIn (mWalkCases),
                          [](const ::testing::TestParamInfo<WALK_CASE> &Info) { return std::string (Info.param.Label); });

TEST (DevicePathWalk, NullPath)
{
  EXPECT_EQ (GetDevicePathSize (NULL), 0u);
  EXPECT_FALSE (IsDevicePathValid (NULL, 100));
}

TEST (DevicePathNode, AccessorsOnUnalignedNode)
{
  UINT8  Buffer[16] = {};
  // Starting one byte into the buffer puts the node's two length bytes at Buffer[3] and Buffer[4].
  VOID   *Node      = Buffer + 1;

  Buffer[1] = MESSAGING_DEVICE_PATH;
  Buffer[2] = MSG_SATA_DP;
  EXPECT_EQ (SetDevicePathNodeLength (Node, 0x0A), 0x0A);
  EXPECT_EQ (Buffer[3], 0x0A);
  EXPECT_EQ (Buffer[4], 0x00);
  EXPECT_EQ (DevicePathType (Node), MESSAGING_DEVICE_PATH);
  EXPECT_EQ (DevicePathSubType (Node), MSG_SATA_DP);
  EXPECT_EQ (DevicePathNodeLength (Node), 0x0Au);
  // The next node is found from the stored length alone: offset 1 + 0x0A = 11. The end node
  // written there takes bytes 11 to 14 and still fits in the 16-byte buffer.
  EXPECT_EQ ((UINT8 *)NextDevicePathNode (Node), Buffer + 11);
  EXPECT_FALSE (IsDevicePathEndType (Node));
  SetDevicePathEndNode (Buffer + 11);
  EXPECT_EQ (PathBytes ((const EFI_DEVICE_PATH_PROTOCOL *)(Buffer + 11), 4), mEnd);
  EXPECT_TRUE (IsDevicePathEnd (Buffer + 11));
  EXPECT_TRUE (IsDevicePathEndType (Buffer + 11));
  EXPECT_FALSE (IsDevicePathEndInstance (Buffer + 11));
  EXPECT_TRUE (IsDevicePathEndInstance (mEndInstance.data ()));
  EXPECT_FALSE (IsDevicePathEnd (mEndInstance.data ()));
  // Both length bytes are non-zero here, which checks the high byte as well. The length now
  // reaches far beyond Buffer, so only the header may be read after this, and the node must not be
  // stepped over.
  EXPECT_EQ (SetDevicePathNodeLength (Node, 0x1234), 0x1234);
  EXPECT_EQ (DevicePathNodeLength (Node), 0x1234u);
}

//
// Allocating helpers.
//
class DevicePathAllocTest : public ::testing::Test {
 protected:
  void SetUp () override { mSystem.Install (); }
  // Runs after each test in this fixture, so a test must free every pool block it receives, or it
  // fails here even when its own checks pass. This also covers the calls that return NULL: they
  // may not leave a partial result behind. The count is taken before the fake system is removed.
  void TearDown () override
  {
    EXPECT_EQ (QzBaseTest::FakeSystem::LeakedBlocks (), 0u) << "pool blocks left allocated";
    mSystem.Remove ();
  }

  // The bytes of a pool path, which is then freed.
  static Bytes Take (EFI_DEVICE_PATH_PROTOCOL *Path)
  {
    EXPECT_NE (Path, nullptr);
    // EXPECT_NE records a failure but does not return, so NULL has to be stopped here before the
    // path is walked.
    if (Path == NULL) {
      return {};
    }
    auto   Block = QzBaseTest::FakeBootServices ().Blocks.find (Path);
    EXPECT_NE (Block, QzBaseTest::FakeBootServices ().Blocks.end ()) << "not a pool block";
    UINTN  Size  = GetDevicePathSize (Path);
    // The bytes are copied out first because the path may not be read once FreePool has run.
    Bytes  Data  = PathBytes (Path, Size);
    // The result fills its block exactly.
    EXPECT_EQ (Size, (Block != QzBaseTest::FakeBootServices ().Blocks.end ()) ? Block->second : 0u);
    FreePool (Path);
    return Data;
  }

  QzBaseTest::FakeSystem  mSystem;
  HeapPath                mFirst { Join ({ PciNode (1, 0), mEnd }) };
  HeapPath                mSecond { Join ({ PciNode (2, 3), PciNode (0, 1), mEnd }) };
  // Its first node has length 0, so a walk could never advance past it. The tests use it as the
  // damaged input that each helper must refuse with NULL.
  HeapPath                mZeroLength { Join ({ Bytes { 1, 1, 0, 0 }, mEnd }) };
};

TEST_F (DevicePathAllocTest, DuplicateRoundTrip)
{
  EFI_DEVICE_PATH_PROTOCOL  *Copy = DuplicateDevicePath (mSecond.Path ());

  ASSERT_NE (Copy, nullptr);
  EXPECT_NE ((const void *)Copy, (const void *)mSecond.Path ());
  EXPECT_EQ (QzBaseTest::FakeBootServices ().LastPoolType, EfiBootServicesData);
  EXPECT_EQ (Take (Copy), PathBytes (mSecond.Path (), mSecond.Size));
  EXPECT_EQ (DuplicateDevicePath (NULL), nullptr);
  EXPECT_EQ (DuplicateDevicePath (mZeroLength.Path ()), nullptr);
  // Still one allocation after three calls: the NULL and the damaged source are turned down before
  // the pool is asked for memory.
  EXPECT_EQ (QzBaseTest::FakeBootServices ().Allocations, 1u);
}

TEST_F (DevicePathAllocTest, AppendPaths)
{
  // The first path loses its end node and only the last one remains: 10 - 4 + 16 = 22 bytes.
  EXPECT_EQ (Take (AppendDevicePath (mFirst.Path (), mSecond.Path ())),
             Join ({ PciNode (1, 0), PciNode (2, 3), PciNode (0, 1), mEnd }));
  // A NULL path counts as an empty one, so two of them give a lone end node rather than NULL.
  EXPECT_EQ (Take (AppendDevicePath (NULL, NULL)), mEnd);
  EXPECT_EQ (Take (AppendDevicePath (NULL, mSecond.Path ())), PathBytes (mSecond.Path (), mSecond.Size));
  EXPECT_EQ (Take (AppendDevicePath (mFirst.Path (), NULL)), PathBytes (mFirst.Path (), mFirst.Size));
  EXPECT_EQ (AppendDevicePath (mFirst.Path (), mZeroLength.Path ()), nullptr);
  EXPECT_EQ (AppendDevicePath (mZeroLength.Path (), mFirst.Path ()), nullptr);
}

TEST_F (DevicePathAllocTest, AppendNode)
{
  // A single node with no end node after it; its extent comes from its own length field. The
  // helper supplies the end, giving 6 + 6 + 4 = 16 bytes.
  HeapPath  Node (PciNode (7, 2));
  HeapPath  ZeroNode (Bytes { 1, 1, 0, 0 });

  EXPECT_EQ (Take (AppendDevicePathNode (mFirst.Path (), Node.Path ())), Join ({ PciNode (1, 0), PciNode (7, 2), mEnd }));
  EXPECT_EQ (Take (AppendDevicePathNode (NULL, Node.Path ())), Join ({ PciNode (7, 2), mEnd }));
  // With no node to add, the result is a fresh copy of the path, which the caller must still free.
  EXPECT_EQ (Take (AppendDevicePathNode (mFirst.Path (), NULL)), PathBytes (mFirst.Path (), mFirst.Size));
  EXPECT_EQ (AppendDevicePathNode (mFirst.Path (), ZeroNode.Path ()), nullptr);
  EXPECT_EQ (AppendDevicePathNode (mZeroLength.Path (), Node.Path ()), nullptr);
}

TEST_F (DevicePathAllocTest, AppendInstance)
{
  Bytes  Multi = Take (AppendDevicePathInstance (mFirst.Path (), mSecond.Path ()));

  // Unlike a plain append, nothing is dropped: the first path's end node becomes an end-instance
  // node, so the result is 10 + 16 = 26 bytes.
  EXPECT_EQ (Multi, Join ({ PciNode (1, 0), mEndInstance, PciNode (2, 3), PciNode (0, 1), mEnd }));
  // Without a first path there is nothing to separate, so no end-instance node is put in front.
  EXPECT_EQ (Take (AppendDevicePathInstance (NULL, mSecond.Path ())), PathBytes (mSecond.Path (), mSecond.Size));
  // A NULL instance is an error, whereas the other two append helpers treat a NULL second argument
  // as nothing to add.
  EXPECT_EQ (AppendDevicePathInstance (mFirst.Path (), NULL), nullptr);
  EXPECT_EQ (AppendDevicePathInstance (mFirst.Path (), mZeroLength.Path ()), nullptr);
}

TEST_F (DevicePathAllocTest, CreateNode)
{
  EFI_DEVICE_PATH_PROTOCOL  *Node = CreateDeviceNode (MESSAGING_DEVICE_PATH, MSG_SATA_DP, sizeof (SATA_DEVICE_PATH));

  ASSERT_NE (Node, nullptr);
  // The length 10 is stored low byte first, and the six bytes after the header are expected to be
  // zero.
  EXPECT_EQ (PathBytes (Node, sizeof (SATA_DEVICE_PATH)), (Bytes { MESSAGING_DEVICE_PATH, MSG_SATA_DP, 10, 0, 0, 0, 0, 0, 0, 0 }));
  // Freed directly instead of through Take, which would walk on past this node looking for an end
  // node that is not there.
  FreePool (Node);
  // 3 is less than the 4-byte header, so no such node can exist.
  EXPECT_EQ (CreateDeviceNode (1, 1, 3), nullptr);
}

TEST_F (DevicePathAllocTest, PoolExhaustedGivesNull)
{
  // The inputs are valid, so NULL can only come from the failed allocation. The flag is set again
  // before the second call.
  QzBaseTest::FakeBootServices ().FailNextAllocation = true;
  EXPECT_EQ (AppendDevicePath (mFirst.Path (), mSecond.Path ()), nullptr);
  QzBaseTest::FakeBootServices ().FailNextAllocation = true;
  EXPECT_EQ (CreateDeviceNode (1, 1, 6), nullptr);
}

TEST_F (DevicePathAllocTest, FromHandle)
{
  // Only the addresses of these two locals matter: they serve as distinct handles, and the
  // integers are never given a value.
  int  HandleA;
  int  HandleB;

  QzBaseTest::FakeInstallProtocol (&HandleA, gEfiDevicePathProtocolGuid, (void *)mFirst.Path ());
  // HandleB does carry a protocol whose interface is a valid path, but under another GUID, so a
  // lookup that ignored the GUID would be caught.
  QzBaseTest::FakeInstallProtocol (&HandleB, mOtherProtocolGuid, (void *)mSecond.Path ());
  // The pointers themselves are compared: the installed path is returned, not a copy, so there is
  // nothing to free.
  EXPECT_EQ (DevicePathFromHandle (&HandleA), mFirst.Path ());
  EXPECT_EQ (DevicePathFromHandle (&HandleB), nullptr);
  EXPECT_EQ (DevicePathFromHandle (NULL), nullptr);
}

}  // namespace
